/*
 * Mounts size-limited tmpfs file systems that stay inside the calling process's own mount
 * namespace. EnterPrivateMountNamespace has to succeed before Mount, or the mounts show up outside
 * the test.
 */
#include "support/private_mounts.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <string>

namespace velmora::testing {
namespace {

constexpr unsigned long kMountFlags = MS_NOSUID | MS_NODEV;

std::unexpected<Error> Failed(const char* what) {
  return FailWrap(Error::FromErrno(errno), "{}", what);
}

}  // namespace

Result<void> EnterPrivateMountNamespace() {
  if (::unshare(CLONE_NEWNS) != 0) return Failed("unshare");
  // The new namespace copies the old one's propagation, often shared, so without this recursive
  // change later mounts would spread back.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return Failed("make mounts private");
  }
  return {};
}

Result<SmallFilesystem> SmallFilesystem::Mount(const std::filesystem::path& at,
                                               std::size_t size_bytes) {
  const std::string options = "size=" + std::to_string(size_bytes);
  if (::mount("tmpfs", at.c_str(), "tmpfs", kMountFlags, options.c_str()) != 0) {
    return Failed("mount tmpfs");
  }
  return SmallFilesystem(at);
}

SmallFilesystem::~SmallFilesystem() {
  // A moved-from object has an empty path and unmounts nothing.
  if (!at_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
}

Result<void> SmallFilesystem::RemountReadOnly() {
  // A remount replaces the flags, so leaving out kMountFlags would drop nosuid and nodev.
  if (::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | kMountFlags, nullptr) != 0) {
    return Failed("remount read-only");
  }
  return {};
}

}  // namespace velmora::testing
