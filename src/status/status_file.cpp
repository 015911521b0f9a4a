/*
 * Writes a running host's state to a JSON file and reads it back, usually in another process. On
 * the host's side Claim() takes the lock, CurrentState() copies the shared HostStatus into a plain
 * HostState, and Write() encodes that and renames it into place. On the reader's side
 * ReadRunningHost() tests the lock first and opens the file only if somebody holds it. Both sides
 * share the Schema tables and StatusLockPathFor(), so they agree on the field names and the lock's
 * place.
 */
#include "status/status_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <utility>

#include "base/fd_io.h"
#include "json/schema.h"

namespace velmora::json {

// One table serves both directions: the text is the key in the file, the member pointer says where
// its value lives. A changed text therefore also changes what readers look for.
template <>
struct Schema<status::SessionState> {
  using R = status::SessionState;
  static constexpr std::array kFields{
      Field<&R::folder_key>("folder_key"),
      Field<&R::folder_name>("folder_name"),
      Field<&R::client_name>("client_name"),
      Field<&R::transport>("transport"),
      Field<&R::current_file>("current_file"),
      Field<&R::files_done>("files_done"),
      Field<&R::files_total>("files_total"),
      Field<&R::bytes_done>("bytes_done"),
      Field<&R::bytes_total>("bytes_total"),
      Field<&R::files_to_delete>("files_to_delete"),
      Field<&R::started_unix_ms>("started_unix_ms"),
      Field<&R::bytes_per_second>("bytes_per_second"),
  };
};

template <>
struct Schema<status::HostState> {
  using R = status::HostState;
  static constexpr std::array kFields{
      Field<&R::pid>("pid"),
      Field<&R::version>("version"),
      Field<&R::started_unix_ms>("started_unix_ms"),
      Field<&R::port>("port"),
      Field<&R::coordination>("coordination"),
      Field<&R::router_protocol>("router_protocol"),
      Field<&R::router_status>("router_status"),
      Field<&R::sessions>("sessions"),
      Field<&R::updated_unix_ms>("updated_unix_ms"),
  };
};

}  // namespace velmora::json

namespace velmora::status {
namespace {

std::int64_t UnixMs(std::chrono::system_clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

Result<UniqueFd> OpenLock(const std::filesystem::path& path, int flags) {
  // A flock lock belongs to the open file, not to the process, so a program started by the host
  // could keep it held through an inherited descriptor; O_CLOEXEC prevents that. The mode matters
  // only when O_CREAT makes the file.
  const int fd = RetryOnEintr([&] { return ::open(path.c_str(), flags | O_CLOEXEC, 0600); });
  if (fd < 0) return FailWrap(Error::FromErrno(errno), "could not open {}", path.string());
  return UniqueFd(fd);
}

}  // namespace

std::filesystem::path StatusPathFor(const std::filesystem::path& config_path) {
  // Only the directory counts: two configuration files in one directory share the status file, and
  // with it the lock.
  return config_path.parent_path() / "host-status.json";
}

std::filesystem::path StatusLockPathFor(const std::filesystem::path& status_path) {
  auto lock = status_path;
  // Appends to the file name, where / would add a path element. The lock needs a file of its own
  // because Write() replaces the status file, and a lock on the old file would not pass to the new
  // one.
  lock += ".lock";
  return lock;
}

HostState CurrentState(const HostStatus& status, std::string_view version) {
  HostState state;
  state.pid = ::getpid();
  state.version = version;
  if (auto since = status.ListeningSince()) state.started_unix_ms = UnixMs(*since);
  state.port = status.ListeningPort();
  const auto answered = status.CoordinationAnswered();
  state.coordination = !answered ? kCoordinationNotAsked
                       : *answered ? kCoordinationAnswered
                                   : kCoordinationNoAnswer;
  const RouterStatus router = status.GetRouterStatus();
  state.router_protocol = router.protocol;
  state.router_status = router.text;
  // The snapshots are copies made for this loop, so moving their strings out leaves the sessions
  // untouched.
  for (ProgressSnapshot& running : status.RunningSessions()) {
    state.sessions.push_back({
        .folder_key = std::move(running.folder_key),
        .folder_name = std::move(running.folder_name),
        .client_name = std::move(running.client_name),
        .transport = std::move(running.transport),
        .current_file = std::move(running.current_file),
        .files_done = running.files_done,
        .files_total = running.files_total,
        .bytes_done = running.bytes_done,
        .bytes_total = running.bytes_total,
        .files_to_delete = running.files_to_delete,
        .started_unix_ms = UnixMs(running.started),
        .bytes_per_second = running.bytes_per_second,
    });
  }
  state.updated_unix_ms = UnixMs(std::chrono::system_clock::now());
  return state;
}

std::string EncodeHostState(const HostState& state) { return json::EncodeIndented(state, 2); }

Result<HostState> DecodeHostState(std::string_view text) {
  HostState state;
  if (auto decoded = json::Decode(text, state, {.name = "host status"}); !decoded) {
    return Fail(decoded.error());
  }
  return state;
}

Result<StatusFile> StatusFile::Claim(std::filesystem::path status_path) {
  auto lock = OpenLock(StatusLockPathFor(status_path), O_RDWR | O_CREAT);
  if (!lock) return Fail(lock.error());
  if (::flock(lock->Get(), LOCK_EX | LOCK_NB) != 0) {
    return FailWrap(Error::FromErrno(errno), "another host runs on this configuration");
  }
  return StatusFile(std::move(status_path), std::move(*lock));
}

StatusFile::~StatusFile() {
  // This runs before the members are destroyed, so the file goes while the lock is still held; in
  // the other order it could delete the file of a host that claimed it in between. The check is
  // for a moved-from object, which no longer owns the file.
  if (lock_) ::unlink(path_.c_str());
}

Result<void> StatusFile::Write(const HostState& state) const {
  // No flush to disk: the file means nothing after a crash, and a flush every second would make
  // the file system write out the files a session is receiving at the same time.
  auto temp = path_;
  temp += ".tmp";
  // The temporary file lies beside the real one, since rename replaces in one step only within a
  // file system. One fixed name is enough because the lock admits one host, and O_TRUNC clears
  // what a killed host left.
  auto file = OpenLock(temp, O_WRONLY | O_CREAT | O_TRUNC);
  if (!file) return Fail(file.error());
  std::string text = EncodeHostState(state);
  text += '\n';
  if (auto written = WriteAll(file->Get(), text); !written) {
    ::unlink(temp.c_str());
    return FailWrap(written.error(), "could not write {}", temp.string());
  }
  if (::rename(temp.c_str(), path_.c_str()) != 0) {
    auto failed = FailWrap(Error::FromErrno(errno), "could not replace {}", path_.string());
    ::unlink(temp.c_str());
    return failed;
  }
  return {};
}

Result<std::optional<HostState>> ReadRunningHost(const std::filesystem::path& status_path) {
  auto lock = OpenLock(StatusLockPathFor(status_path), O_RDONLY);
  if (!lock) {
    if (lock.error().ErrnoValue() == ENOENT) return std::optional<HostState>();
    return Fail(lock.error());
  }
  // Getting the lock means that no host holds it. It is a shared lock, so two readers asking at
  // once do not take each other for a host.
  if (::flock(lock->Get(), LOCK_SH | LOCK_NB) == 0) return std::optional<HostState>();
  if (errno != EWOULDBLOCK) {
    return FailWrap(Error::FromErrno(errno), "could not check {}", status_path.string());
  }
  std::ifstream in(status_path);
  // A host that has only just taken the lock, or is removing its file as it stops.
  if (!in && errno == ENOENT) return std::optional<HostState>();
  if (!in) {
    return FailWrap(Error::FromErrno(errno), "a host runs, but its status {} cannot be read",
                    status_path.string());
  }
  std::stringstream text;
  // If the host renames a new file into place during this read, the open stream stays on the old
  // one, which is complete.
  text << in.rdbuf();
  auto state = DecodeHostState(text.str());
  if (!state) return FailWrap(state.error(), "{}", status_path.string());
  return std::optional<HostState>(std::move(*state));
}

}  // namespace velmora::status
