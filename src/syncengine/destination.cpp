#include "syncengine/destination.h"

#include <fcntl.h>

#include <cerrno>

#include "syncengine/beneath.h"

namespace velmora::syncengine {
namespace {

// Large enough that a big file costs few write calls, small enough to stay in the cache
// hierarchy's outer levels; the same buffer serves every file of the session.
constexpr std::size_t kTransferBufferSize = 512 * 1024;

}  // namespace

Result<Destination> Destination::Open(std::string_view target_dir) {
  if (target_dir.find('\0') != std::string_view::npos) return fail(Error::fromErrno(EINVAL));
  const std::string path(target_dir);
  const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failErrno();
  return Destination(UniqueFd(fd));
}

Destination::Destination(UniqueFd root) : root_(std::move(root)) {}
Destination::Destination(Destination&&) noexcept = default;
Destination& Destination::operator=(Destination&&) noexcept = default;
Destination::~Destination() = default;

Result<int> Destination::dirHandle(std::string_view rel, bool create) {
  if (rel.empty()) return root_.get();
  if (cached_dir_fd_ && cached_dir_ == rel) return cached_dir_fd_.get();
  auto fd = openDirBeneath(root_.get(), rel, create);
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
