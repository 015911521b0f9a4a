#include "config/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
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

// Writes the new content to the temporary name beside `target`, flushed to disk, with the
// permission bits of the file it is to replace, and returns the new file's identity. On failure
// no temporary file is left.
Result<FileIdentity> WriteTemporary(const fs::path& target, const fs::path& temp,
                                    std::string_view bytes, mode_t new_file_mode) {
  mode_t mode = new_file_mode;
  if (struct stat st{}; ::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

  // Whatever sits at the temporary name (a leftover, or a link planted there) is removed, and
  // O_EXCL with O_NOFOLLOW makes sure the file written is a new one of our own.
  ::unlink(temp.c_str());
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return FailAt("create", temp);
  auto written = WriteAndFlush(fd.Get(), bytes, mode, temp);
  struct stat st {};
  if (written && ::fstat(fd.Get(), &st) != 0) written = FailAt("examine", temp);
  if (auto closed = fd.Close(); !closed && written) written = FailAt("close", temp, closed.error());
  if (!written) {
    ::unlink(temp.c_str());
    return Fail(std::move(written.error()));
  }
  return IdentityFromStat(st);
}

// Makes the rename itself durable. The new content is in place either way, so a failure here
// (some file systems cannot flush a directory) is not reported as a failed write.
void FlushDirectory(const fs::path& dir) {
  const UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.Get());
}

// renameat2 with `flags` on two names in the working directory's terms.
int RenameWith(const fs::path& from, const fs::path& to, unsigned int flags) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
}

// The file system (or the kernel) does not know the flag.
bool FlagUnsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == ENOTSUP;
}

// The plain rename, where the file system can neither exchange nor refuse to replace.
Result<bool> RenameOver(const fs::path& temp, const fs::path& target) {
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    auto failed = FailAt("replace", target);
    ::unlink(temp.c_str());
    return failed;
  }
  return true;
}

// After a swap took out `displaced` instead of the expected file: puts it back, and the new
// file out to `temp`, where it is removed.
Result<bool> SwapBack(const fs::path& temp, const fs::path& target, const FileIdentity& written) {
  if (RenameWith(temp, target, RENAME_EXCHANGE) != 0) {
    // The new file stays in place: the displaced one goes back over it.
    if (::rename(temp.c_str(), target.c_str()) == 0) return false;
    auto failed = FailAt("put back the file found at", target);
    ::unlink(temp.c_str());
    return failed;
  }
  // Another file replaced the new one between the two swaps; it arrived last, so it stays.
  if (IdentityOf(temp) != written && ::rename(temp.c_str(), target.c_str()) == 0) return false;
  ::unlink(temp.c_str());
  return false;
}

}  // namespace

Result<void> ReplaceFileAtomically(const fs::path& path, std::string_view bytes,
                                   mode_t new_file_mode) {
  const fs::path target = ResolveTarget(path);
  fs::path temp = target;
  temp += kTempSuffix;
  auto written = WriteTemporary(target, temp, bytes, new_file_mode);
  if (!written) return Fail(std::move(written.error()));
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    auto failed = FailAt("replace", target);
    ::unlink(temp.c_str());
    return failed;
  }
  FlushDirectory(target.parent_path());
  return {};
}

Result<GuardedReplacement> ReplaceFileIfUnchanged(const fs::path& path, std::string_view bytes,
                                                  mode_t new_file_mode,
                                                  const std::optional<FileIdentity>& expected) {
  const fs::path target = ResolveTarget(path);
  fs::path temp = target;
  temp += kTempSuffix;
  auto written = WriteTemporary(target, temp, bytes, new_file_mode);
  if (!written) return Fail(std::move(written.error()));
  // The check that almost always decides; the swap checks once more, on what it took out.
  if (IdentityOf(target) != expected) {
    ::unlink(temp.c_str());
    return GuardedReplacement{.replaced = false};
  }
  auto swapped = SwapInIfUnchanged(temp, target, expected, *written);
  if (!swapped) return Fail(std::move(swapped.error()));
  if (!*swapped) return GuardedReplacement{.replaced = false};
  FlushDirectory(target.parent_path());
  return GuardedReplacement{.replaced = true, .written = *written};
}

Result<bool> SwapInIfUnchanged(const fs::path& temp, const fs::path& target,
                               const std::optional<FileIdentity>& expected,
                               const FileIdentity& written) {
  if (!expected) {
    if (RenameWith(temp, target, RENAME_NOREPLACE) == 0) return true;
    if (FlagUnsupported(errno)) return RenameOver(temp, target);
    const bool appeared = errno == EEXIST;
    auto failed = FailAt("replace", target);
    ::unlink(temp.c_str());
    if (appeared) return false;
    return failed;
  }
  if (RenameWith(temp, target, RENAME_EXCHANGE) != 0) {
    if (FlagUnsupported(errno)) return RenameOver(temp, target);
    // ENOENT: the expected file is gone, so there is nothing to exchange with.
    const bool vanished = errno == ENOENT;
    auto failed = FailAt("replace", target);
    ::unlink(temp.c_str());
    if (vanished) return false;
    return failed;
  }
  if (IdentityOf(temp) == expected) {
    ::unlink(temp.c_str());
    return true;
  }
  return SwapBack(temp, target, written);
}

}  // namespace velmora::config
