/*
 * Opens and keeps the descriptors through which a session reaches its destination. Open() resolves
 * the path once into root_, and the later calls start from that descriptor, not from the path
 * text. DirHandle() keeps one directory open between calls, so ForgetDirHandles() has to run after
 * a removal, or a handle of a removed directory could be given out again.
 */
#include "syncengine/destination.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "syncengine/beneath.h"

namespace velmora::syncengine {
Result<Destination> Destination::Open(std::string_view target_dir, PathWalk walk) {
  // c_str() would end at the NUL, so "a\0b" would open "a" instead of being refused.
  if (target_dir.find('\0') != std::string_view::npos) return Fail(Error::FromErrno(EINVAL));
  const std::string path(target_dir);
  const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FailErrno();
  return Destination(UniqueFd(fd), walk);
}

Destination::Destination(UniqueFd root, PathWalk walk) : root_(std::move(root)), walk_(walk) {}
Destination::Destination(Destination&&) noexcept = default;
Destination& Destination::operator=(Destination&&) noexcept = default;
Destination::~Destination() = default;

Result<int> Destination::DirHandle(std::string_view rel, bool create) {
  if (rel.empty()) return root_.Get();
  // A hit returns the open handle without looking at the disk or at `create`. The int stays owned
  // by the cache: the next call for another directory closes it.
  if (cached_dir_fd_ && cached_dir_ == rel) return cached_dir_fd_.Get();
  auto fd = OpenDirBeneath(root_.Get(), rel, create, walk_);
  if (!fd) return Fail(fd.error());
  cached_dir_.assign(rel);
  cached_dir_fd_ = std::move(*fd);
  return cached_dir_fd_.Get();
}

void Destination::ForgetDirHandles() {
  cached_dir_fd_.Reset();
  cached_dir_.clear();
}

Result<void> Destination::Flush() {
  // syncfs() needs a descriptor that can be read; the session's own handle is only a path.
  UniqueFd opened;
  if (!lock_) {
    opened.Reset(::openat(root_.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened) return FailErrno();
  }
  if (::syncfs(lock_ ? lock_.Get() : opened.Get()) != 0) return FailErrno();
  return {};
}

Result<DiskSpace> Destination::Space() const {
  struct statvfs st {};
  if (::fstatvfs(root_.Get(), &st) != 0) return FailErrno();
  // f_bavail leaves out the blocks reserved for privileged users, and both counts are in units of
  // f_frsize.
  return DiskSpace{.available = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize,
                   .total = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize};
}

Result<void> Destination::Lock() {
  // flock() locks belong to the open file description, so this new one conflicts with a lock held
  // by another Destination, even in the same process.
  const int fd = ::openat(root_.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FailErrno();
  UniqueFd lock(fd);
  // A file system without locks leaves nothing to keep apart with.
  if (::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return FailErrno();
  lock_ = std::move(lock);
  return {};
}

// The same buffers serve every file of the session.
ContentPipeline& Destination::Pipeline() {
  if (!pipeline_) pipeline_ = std::make_unique<ContentPipeline>();
  return *pipeline_;
}

}  // namespace velmora::syncengine
