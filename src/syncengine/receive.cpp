// Destination::receiveFile: one file's content from the stream into place.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "protocol/paths.h"
#include "syncengine/beneath.h"
#include "syncengine/content_stream.h"
#include "syncengine/destination.h"

namespace velmora::syncengine {
namespace {

constexpr mode_t kFileMode = 0644;

// Creates the temporary file so that nothing can be waiting at its name: O_EXCL never opens
// an existing entry and never follows a link, so a leftover file or a link planted there
// (say to a file outside the destination) is unlinked first, by name, as an entry of `dir`.
Result<UniqueFd> createTempFile(int dir, const std::string& name) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  int fd = ::openat(dir, name.c_str(), kFlags, kFileMode);
  if (fd < 0 && errno == EEXIST && ::unlinkat(dir, name.c_str(), 0) == 0) {
    fd = ::openat(dir, name.c_str(), kFlags, kFileMode);
  }
  if (fd < 0) return failErrno();
  return UniqueFd(fd);
}

// Removes a file, or an empty directory, that stands where the new file must go. True when a
// directory went.
bool removeObstacle(int dir, const char* name) {
  if (::unlinkat(dir, name, 0) != 0 && (errno == EISDIR || errno == EPERM)) {
    return ::unlinkat(dir, name, AT_REMOVEDIR) == 0;
  }
  return false;
}

void setModTime(int fd, std::int64_t mod_time_ns) {
  if (mod_time_ns <= 0) return;  // no time given: the file keeps the time of its writing
  const timespec t{.tv_sec = mod_time_ns / 1'000'000'000, .tv_nsec = mod_time_ns % 1'000'000'000};
  const timespec times[2] = {t, t};
  ::futimens(fd, times);  // a file with the time of its writing is still the right file
}

}  // namespace

Result<void> Destination::receiveFile(const protocol::FileHeaderMessage& header,
                                      FileContent& content) {
  if (header.size < 0) return fail("invalid file size {}", header.size);
  auto normalized = protocol::CheckRelativePath(header.rel_path);
  if (!normalized) return fail(normalized.error());
  const auto [parent, name] = splitParent(*normalized);
  auto dir_handle = dirHandle(parent, true);
  if (!dir_handle) {
    if (isLinkOnTheWay(dir_handle.error())) return fail(protocol::PathEscapeError(header.rel_path));
    return failWrap(dir_handle.error(), "could not create parent directory");
  }
  const int dir = *dir_handle;
  auto target_name = entryName(name);
  if (!target_name) return failWrap(target_name.error(), "could not create temp file");
  const std::string& target = *target_name;
  const std::string temp = target + std::string(kTempSuffix);
  auto file = createTempFile(dir, temp);
  if (!file) return failWrap(file.error(), "could not create temp file");

  if (!sha_) sha_ = std::make_unique<protocol::Sha256>();
  const CopyOutcome copy = Pipeline().Copy(content, file->get(), *sha_);
  const std::string digest = sha_->finishHex();
  if (copy.error) {
    file->reset();
    ::unlinkat(dir, temp.c_str(), 0);
    return failWrap(*copy.error, "failed during file stream (copied {}/{} bytes)", copy.written,
                    header.size);
  }
  if (digest != header.hash) {
    file->reset();
    ::unlinkat(dir, temp.c_str(), 0);
    return fail("checksum mismatch for {}: expected {}, got {}", header.rel_path, header.hash,
                digest);
  }
  // Set on the open file rather than by name after the rename: the same result, without a
  // path lookup that something could redirect.
  setModTime(file->get(), header.mod_time);
  file->reset();  // no fsync: see destination.h

  // rename() replaces a file, or a link, at the target itself (a link's own target is never
  // touched). An empty directory in the way is removed and the rename tried once more.
  if (::renameat(dir, temp.c_str(), dir, target.c_str()) != 0) {
    const bool removed_dir = removeObstacle(dir, target.c_str());
    int rename_errno = 0;
    if (::renameat(dir, temp.c_str(), dir, target.c_str()) != 0) {
      rename_errno = errno;
      ::unlinkat(dir, temp.c_str(), 0);
    }
    // The removed directory's handle may be the one remembered, and a later file below that name
    // must meet what stands there now. Forgotten only here: `dir` may be the remembered handle.
    if (removed_dir) forgetDirHandles();
    if (rename_errno != 0) {
      return failWrap(Error::fromErrno(rename_errno), "atomic file rename failed");
    }
  }
  return {};
}

}  // namespace velmora::syncengine
