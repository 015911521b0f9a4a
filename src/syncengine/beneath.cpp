#include "syncengine/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace velmora::syncengine {
namespace {

constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
constexpr int kListingFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr mode_t kDirMode = 0755;

// Cleared the first time the kernel says it has no openat2.
std::atomic<bool> g_have_openat2{true};

Error LinkError() {
  return Error::FromErrno(ELOOP);
}

enum class Openat2 { opened, failed, use_walk };

// One system call for the whole path where the kernel can do the walk itself under the same
// rules. use_walk: no openat2, a missing directory to create, or a rename raced the walk.
// `out` receives the descriptor when opened, the errno when failed.
Openat2 TryOpenat2(int root, const std::string& rel, int flags, bool create, PathWalk walk,
                   int& out) {
  if (walk == PathWalk::components || !g_have_openat2.load(std::memory_order_relaxed)) {
    return Openat2::use_walk;
  }
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
  if (fd >= 0) {
    out = static_cast<int>(fd);
    return Openat2::opened;
  }
  out = errno;
  switch (out) {
    case ENOSYS:
      g_have_openat2.store(false, std::memory_order_relaxed);
      return Openat2::use_walk;
    case EAGAIN:
      return Openat2::use_walk;
    case ENOENT:
      return create ? Openat2::use_walk : Openat2::failed;
    case EXDEV:  // "beneath" violated: only a link can lead there, the path has no ".."
      out = ELOOP;
      return Openat2::failed;
    default:
      return Openat2::failed;
  }
}

// Opens one element below `dir`, never following a link.
Result<UniqueFd> OpenElement(int dir, const std::string& name, bool create) {
  int fd = ::openat(dir, name.c_str(), kDirFlags | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT && create) {
    if (::mkdirat(dir, name.c_str(), kDirMode) != 0 && errno != EEXIST) return FailErrno();
    fd = ::openat(dir, name.c_str(), kDirFlags | O_NOFOLLOW);
  }
  if (fd >= 0) return UniqueFd(fd);
  const int err = errno;
  // O_PATH with O_NOFOLLOW reports a link as "not a directory": tell the two apart.
  struct stat st {};
  if (err == ENOTDIR && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode)) {
    return Fail(LinkError());
  }
  if (err == ELOOP) return Fail(LinkError());
  return Fail(Error::FromErrno(err));
}

// Opens `rel` below `root` with `flags` (kDirFlags or kListingFlags), under the rules above.
Result<UniqueFd> OpenBeneath(int root, std::string_view rel, int flags, bool create, PathWalk walk) {
  if (rel.find('\0') != std::string_view::npos) return Fail(Error::FromErrno(EINVAL));
  const std::string path(rel.empty() ? "." : rel);
  int fd_or_errno = 0;
  switch (TryOpenat2(root, path, flags, create, walk, fd_or_errno)) {
    case Openat2::opened:
      return UniqueFd(fd_or_errno);
    case Openat2::failed:
      return Fail(Error::FromErrno(fd_or_errno));
    case Openat2::use_walk:
      break;
  }

  auto current = OpenElement(root, ".", false);
  if (!current) return current;
  std::string element;
  while (!rel.empty()) {
    const std::size_t slash = rel.find('/');
    element.assign(rel.substr(0, slash));
    rel.remove_prefix(slash == std::string_view::npos ? rel.size() : slash + 1);
    auto next = OpenElement(current->Get(), element, create);
    if (!next) return next;
    current = std::move(next);
  }
  if (flags == kDirFlags) return current;
  // The walk reached the directory itself without links; "." of it is that same directory.
  const int fd = ::openat(current->Get(), ".", flags);
  if (fd < 0) return FailErrno();
  return UniqueFd(fd);
}

}  // namespace

Result<UniqueFd> OpenDirBeneath(int root, std::string_view rel, bool create, PathWalk walk) {
  return OpenBeneath(root, rel, kDirFlags, create, walk);
}

Result<UniqueFd> OpenDirForListing(int root, std::string_view rel, PathWalk walk) {
  return OpenBeneath(root, rel, kListingFlags, false, walk);
}

Result<std::string> EntryName(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return Fail(Error::FromErrno(EINVAL));
  return std::string(name);
}

bool IsLinkOnTheWay(const Error& error) {
  return error.ErrnoValue() == ELOOP;
}

ParentAndName SplitParent(std::string_view rel) {
  const std::size_t slash = rel.rfind('/');
  if (slash == std::string_view::npos) return {"", rel};
  return {rel.substr(0, slash), rel.substr(slash + 1)};
}

}  // namespace velmora::syncengine
