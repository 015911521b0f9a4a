#include "config/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd_io.h"
#include "base/strings.h"
#include "base/unique_fd.h"

namespace velmora::config {
namespace {

namespace fs = std::filesystem;

std::unexpected<Error> FailAt(std::string_view what, const fs::path& path,
                              Error cause = Error::FromErrno(errno)) {
  return FailWrap(std::move(cause), "could not {} {}", what, Quote(path.string()));
}

// The file that is really replaced: a link is followed so that a linked configuration stays
// linked.
fs::path ResolveTarget(const fs::path& path) {
  std::error_code error;
  if (!fs::is_symlink(path, error)) return path;
  fs::path resolved = fs::weakly_canonical(path, error);
  return error ? path : resolved;
}

Result<void> WriteAndFlush(int fd, std::string_view bytes, mode_t mode, const fs::path& temp) {
  if (auto written = WriteAll(fd, bytes); !written) return FailAt("write", temp, written.error());
  // fchmod, unlike the mode given to open, is not narrowed by the umask.
  if (::fchmod(fd, mode) != 0) return FailAt("set permissions of", temp);
  if (::fsync(fd) != 0) return FailAt("flush", temp);
  return {};
}

// Makes the rename itself durable. The new content is in place either way, so a failure here
// (some file systems cannot flush a directory) is not reported as a failed write.
void FlushDirectory(const fs::path& dir) {
  const UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.Get());
}

}  // namespace

Result<void> ReplaceFileAtomically(const fs::path& path, std::string_view bytes,
                                   mode_t new_file_mode) {
  const fs::path target = ResolveTarget(path);
  fs::path temp = target;
  temp += kTempSuffix;

  mode_t mode = new_file_mode;
  if (struct stat st{}; ::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

  // Whatever sits at the temporary name (a leftover, or a link planted there) is removed, and
  // O_EXCL with O_NOFOLLOW makes sure the file written is a new one of our own.
  ::unlink(temp.c_str());
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return FailAt("create", temp);
  auto written = WriteAndFlush(fd.Get(), bytes, mode, temp);
  if (auto closed = fd.Close(); !closed && written) written = FailAt("close", temp, closed.error());
  if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = FailAt("replace", target);
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  FlushDirectory(target.parent_path());
  return {};
}

}  // namespace velmora::config
