// The status file: what a running host does, kept beside its configuration for
// `velmora-folders status` to read.
//
// The host holds an exclusive lock (flock) on "host-status.json.lock" for as long as it runs and
// replaces "host-status.json" as a whole (a new file renamed over the old) on every change and
// about once a second while a session runs. A reader believes the file only while somebody
// holds the lock, so the file of a host that was killed is never taken for a running host: the
// kernel drops a dead process's lock. A lock rather than a process ID: a recycled ID cannot
// fool it, and it needs no look into /proc.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"
#include "status/status.h"

namespace velmora::status {

// What the coordination server made of the host's last request.
inline constexpr std::string_view kCoordinationAnswered = "answered";
inline constexpr std::string_view kCoordinationNoAnswer = "no answer";
inline constexpr std::string_view kCoordinationNotAsked = "not asked yet";

struct SessionState {
  std::string folder_key;
  std::string folder_name;
  std::string client_name;
  std::string transport;
  std::string current_file;
  std::int64_t files_done = 0;
  std::int64_t files_total = 0;
  std::int64_t bytes_done = 0;
  std::int64_t bytes_total = 0;
  std::int64_t files_to_delete = 0;
  std::int64_t started_unix_ms = 0;
  double bytes_per_second = 0;
  bool operator==(const SessionState&) const = default;
};

struct HostState {
  std::int64_t pid = 0;
  std::string version;
  std::int64_t started_unix_ms = 0;
  std::int64_t port = 0;
  std::string coordination;  // one of the three texts above
  std::string router_protocol;
  std::string router_status;
  std::vector<SessionState> sessions;
  std::int64_t updated_unix_ms = 0;
};

std::filesystem::path StatusPathFor(const std::filesystem::path& config_path);
std::filesystem::path StatusLockPathFor(const std::filesystem::path& status_path);

// The state as `status` holds it now.
HostState CurrentState(const HostStatus& status, std::string_view version);

std::string EncodeHostState(const HostState& state);
Result<HostState> DecodeHostState(std::string_view text);

// The host's side: the lock, taken at start and held until the object goes, and the file.
class StatusFile {
 public:
  // Takes the lock without waiting; fails when another host holds it.
  static Result<StatusFile> Claim(std::filesystem::path status_path);
  StatusFile(StatusFile&&) = default;
  StatusFile& operator=(StatusFile&&) = default;
  // Removes the file, then lets the lock go.
  ~StatusFile();

  // Replaces the file with `state`, readable by its owner only.
  Result<void> Write(const HostState& state) const;

 private:
  StatusFile(std::filesystem::path path, UniqueFd lock)
      : path_(std::move(path)), lock_(std::move(lock)) {}

  std::filesystem::path path_;
  UniqueFd lock_;
};

// The reader's side: the state of the host that holds the lock, nothing when no host runs (no
// lock file, or nobody holds its lock), an error when a host runs but its file cannot be read.
Result<std::optional<HostState>> ReadRunningHost(const std::filesystem::path& status_path);

}  // namespace velmora::status
