// The host's settings and sync folders, and the file that holds them.
//
// HostConfig and FolderEntry are plain values that mirror host-config.json. The running host
// keeps exactly one of them inside a SharedConfig, which every thread reaches through a lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmora::config {

// The coordination server URL used when none is configured. It lies under a reserved domain
// that never resolves, so folder passwords never reach a stranger's server by default; users
// set `server_url` or `-server`.
inline constexpr std::string_view kDefaultServerURL = "https://coordination.invalid/syncconn/";

// Every field has a default initialiser so that designated initialisers may name only some.
struct FolderEntry {
  std::string id{};             // id
  std::string name{};           // name
  std::string sync_key{};       // sync_key
  std::string password_enc{};   // password_enc, always written
  std::string target_folder{};  // target_folder
  std::string created_at{};     // created_at: "YYYY-MM-DD HH:MM", local time
  std::string last_sync{};      // last_sync: "Never" or "YYYY-MM-DD HH:MM:SS", local time
  std::string password{};       // the plain password; memory only, never in the file
  bool operator==(const FolderEntry&) const = default;
};

struct HostConfig {
  std::vector<FolderEntry> folders;           // folders (null when empty)
  std::string server_url{kDefaultServerURL};  // server_url
  std::int64_t listen_port = 18420;           // listen_port
  std::int64_t discovery_port = 18421;        // discovery_port
  std::string relay_address;                  // relay_address
  bool allow_delete = true;                   // allow_delete
  bool auto_create_folder = true;             // auto_create_folder
  // The older single-folder layout; only ever read, emptied by every save.
  std::string legacy_sync_key;       // sync_key
  std::string legacy_password_enc;   // password_enc
  std::string legacy_target_folder;  // target_folder
  std::string legacy_password;       // password

  // Keys match when equal after trimming white space and upper-casing; first match wins.
  const FolderEntry* FindFolder(std::string_view key) const;
  FolderEntry* FindFolder(std::string_view key);
  // Replaces the matching entry in place, or appends.
  void AddOrUpdateFolder(FolderEntry entry);
  bool RemoveFolder(std::string_view key);
  // Non-empty keys, in list order, exactly as stored.
  std::vector<std::string> GetAllSyncKeys() const;

  bool operator==(const HostConfig&) const = default;
};

struct LoadedConfig {
  HostConfig config;
  bool missing = false;  // the file did not exist; `config` holds the defaults
};

// An empty path means "host-config.json" in the working directory (for both functions).
// Errors: "could not read host config: %w", "invalid JSON in host config: %w". Legacy
// single-folder files are migrated in memory, and every stored password that can be opened is
// put into the folder's `password`.
Result<LoadedConfig> LoadHostConfig(const std::filesystem::path& path);
// Protects every non-empty `password` afresh into the live record's `password_enc` (a folder
// whose password cannot be protected keeps its stored form), then replaces the file atomically
// (temporary file, flush, rename): on failure the old file stays whole. Legacy keys and plain
// passwords are never written.
Result<void> SaveHostConfig(const std::filesystem::path& path, HostConfig& config);

// The one shared configuration record of a running host, with its file path. Every access
// holds one lock, so readers get consistent copies and saves never interleave.
class SharedConfig {
 public:
  SharedConfig(HostConfig config, std::filesystem::path path);

  HostConfig snapshot() const;
  std::optional<FolderEntry> findFolder(std::string_view key) const;
  std::vector<std::string> allSyncKeys() const;
  const std::filesystem::path& path() const { return path_; }

  // Runs `change` on the record under the lock; it must not call back into this object.
  void update(const std::function<void(HostConfig&)>& change);
  // Saves the record to the path under the lock.
  Result<void> save();

 private:
  mutable std::mutex mutex_;
  HostConfig config_;
  const std::filesystem::path path_;
};

}  // namespace velmora::config
