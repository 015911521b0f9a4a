#include "syncengine/destination.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/directories.h"
#include "protocol/paths.h"
#include "syncengine/beneath.h"

namespace velmora::syncengine {
namespace {

// Large enough that a big file costs few write calls, small enough to stay in the cache
// hierarchy's outer levels; the same buffer serves every file of the session.
constexpr std::size_t kTransferBufferSize = 512 * 1024;

}  // namespace

Result<Destination> Destination::Open(std::string_view target_dir) {
  if (target_dir.find('\0') != std::string_view::npos) return fail(Error::fromErrno(EINVAL));
  auto path = protocol::AbsolutePath(target_dir);
  if (!path) return fail(path.error());
  return Destination(std::move(*path));
}

Destination::Destination(std::string path) : path_(std::move(path)) {}
Destination::Destination(Destination&&) noexcept = default;
Destination& Destination::operator=(Destination&&) noexcept = default;
Destination::~Destination() = default;

Result<int> Destination::root(bool create) {
  if (root_) return root_.get();
  // The destination path is the user's own setting, so links in it are followed like in any
  // other path the user types. The error is the cause alone; the caller adds the context.
  if (create && path_ != "/") {
    if (auto made = CreateDirectories(path_); !made) {
      return fail(Error::fromErrno(made.error().errnoValue()));
    }
  }
  const int fd = ::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failErrno();
  root_.reset(fd);
  return fd;
}

Result<int> Destination::dirHandle(std::string_view rel, bool create) {
  auto top = root(create);
  if (!top) return top;
  if (rel.empty()) return *top;
  if (cached_dir_fd_ && cached_dir_ == rel) return cached_dir_fd_.get();
  auto fd = openDirBeneath(*top, rel, create);
  if (!fd) return fail(fd.error());
  cached_dir_.assign(rel);
  cached_dir_fd_ = std::move(*fd);
  return cached_dir_fd_.get();
}

void Destination::forgetDirHandles() {
  cached_dir_fd_.reset();
  cached_dir_.clear();
}

std::span<std::byte> Destination::buffer() {
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::byte[]>(kTransferBufferSize);
  return {buffer_.get(), kTransferBufferSize};
}

}  // namespace velmora::syncengine
