#include "config/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/strings.h"

namespace velmora::config {
namespace {

namespace fs = std::filesystem;

std::unexpected<Error> failAt(std::string_view what, const fs::path& path) {
  return failWrap(Error::fromErrno(errno), "could not {} {}", what, quote(path.string()));
}

// The file that is really replaced: a link is followed so that a linked configuration stays
// linked.
fs::path resolveTarget(const fs::path& path) {
  std::error_code error;
  if (!fs::is_symlink(path, error)) return path;
  fs::path resolved = fs::weakly_canonical(path, error);
  return error ? path : resolved;
}

Result<void> writeAndFlush(int fd, std::string_view bytes, mode_t mode, const fs::path& temp) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failAt("write", temp);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // fchmod, unlike the mode given to open, is not narrowed by the umask.
  if (::fchmod(fd, mode) != 0) return failAt("set permissions of", temp);
  if (::fsync(fd) != 0) return failAt("flush", temp);
  return {};
}

// Makes the rename itself durable. The new content is in place either way, so a failure here
// (some file systems cannot flush a directory) is not reported as a failed write.
void flushDirectory(const fs::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<void> ReplaceFileAtomically(const fs::path& path, std::string_view bytes,
                                   mode_t new_file_mode) {
  const fs::path target = resolveTarget(path);
  fs::path temp = target;
  temp += kTempSuffix;

  mode_t mode = new_file_mode;
  if (struct stat st{}; ::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

  // Whatever sits at the temporary name (a leftover, or a link planted there) is removed, and
  // O_EXCL with O_NOFOLLOW makes sure the file written is a new one of our own.
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return failAt("create", temp);
  auto written = writeAndFlush(fd, bytes, mode, temp);
  if (::close(fd) != 0 && written) written = failAt("close", temp);
  if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = failAt("replace", target);
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  flushDirectory(target.parent_path());
  return {};
}

}  // namespace velmora::config
