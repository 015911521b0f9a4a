#include "syncengine/destination.h"

#include <fcntl.h>

#include <cerrno>

#include "syncengine/beneath.h"

namespace velmora::syncengine {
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

// The same buffers serve every file of the session.
ContentPipeline& Destination::Pipeline() {
  if (!pipeline_) pipeline_ = std::make_unique<ContentPipeline>();
  return *pipeline_;
}

}  // namespace velmora::syncengine
