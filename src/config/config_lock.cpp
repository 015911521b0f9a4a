#include "config/config_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/directories.h"
#include "base/fd_io.h"
#include "config/config_path.h"

namespace velmora::config {
namespace {

constexpr mode_t kLockFileMode = 0644;

}  // namespace

std::filesystem::path LockPathFor(const std::filesystem::path& config_path) {
  std::filesystem::path lock = ConfigPathOrDefault(config_path);
  lock += ".lock";
  return lock;
}

Result<ConfigFileLock> ConfigFileLock::Acquire(const std::filesystem::path& config_path) {
  const std::filesystem::path lock_path = LockPathFor(config_path);
  // The first save of a new configuration creates its directory; the lock comes before it. A
  // failure shows in the open that follows.
  if (lock_path.has_parent_path()) (void)CreateDirectories(lock_path.parent_path());
  UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kLockFileMode));
  if (!fd) return FailWrap(Error::FromErrno(errno), "could not lock host config");
  if (RetryOnEintr([&] { return ::flock(fd.Get(), LOCK_EX); }) != 0) {
    return FailWrap(Error::FromErrno(errno), "could not lock host config");
  }
  return ConfigFileLock(std::move(fd));
}

}  // namespace velmora::config
