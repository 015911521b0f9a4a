#include "syncengine/destination.h"

#include <fcntl.h>

#include <cerrno>

#include "syncengine/beneath.h"

namespace velmora::syncengine {
Result<Destination> Destination::Open(std::string_view target_dir, PathWalk walk) {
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

// The same buffers serve every file of the session.
ContentPipeline& Destination::Pipeline() {
  if (!pipeline_) pipeline_ = std::make_unique<ContentPipeline>();
  return *pipeline_;
}

}  // namespace velmora::syncengine
