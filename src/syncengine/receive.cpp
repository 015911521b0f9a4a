// Destination::ReceiveFile: one file's content from the stream into place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
Result<UniqueFd> CreateTempFile(int dir, const std::string& name) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  int fd = ::openat(dir, name.c_str(), kFlags, kFileMode);
  if (fd < 0 && errno == EEXIST && ::unlinkat(dir, name.c_str(), 0) == 0) {
    fd = ::openat(dir, name.c_str(), kFlags, kFileMode);
  }
  if (fd < 0) return FailErrno();
  return UniqueFd(fd);
}

struct TempFile {
  UniqueFd fd;
  std::string name;
};

// The temporary file for the target `name` in `dir`: under the name with the suffix where the
// file system allows that name, else under the short name of the same family. A target name
// too long in itself fails here, before any content is read.
Result<TempFile> CreateTempFor(int dir, const std::string& name) {
  std::string temp = TempNameFor(name);
  auto file = CreateTempFile(dir, temp);
  if (!file && file.error().ErrnoValue() == ENAMETOOLONG) {
    const long name_max = ::fpathconf(dir, _PC_NAME_MAX);
    if (name_max > 0 && name.size() <= static_cast<std::size_t>(name_max)) {
      temp = ShortTempNameFor(name);
      file = CreateTempFile(dir, temp);
    }
  }
  if (!file) return Fail(file.error());
  return TempFile{std::move(*file), std::move(temp)};
}

// Removes a file, or an empty directory, that stands where the new file must go. True when a
// directory went.
bool RemoveObstacle(int dir, const char* name) {
  if (::unlinkat(dir, name, 0) != 0 && (errno == EISDIR || errno == EPERM)) {
    return ::unlinkat(dir, name, AT_REMOVEDIR) == 0;
  }
  return false;
}

bool IsRegularFile(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

void SetModTime(int fd, std::int64_t mod_time_ns) {
  if (mod_time_ns <= 0) return;  // no time given: the file keeps the time of its writing
  const timespec t{.tv_sec = mod_time_ns / 1'000'000'000, .tv_nsec = mod_time_ns % 1'000'000'000};
  const timespec times[2] = {t, t};
  ::futimens(fd, times);  // a file with the time of its writing is still the right file
}

}  // namespace

Result<void> Destination::ReceiveFile(const protocol::FileHeaderMessage& header,
                                      FileContent& content) {
  if (header.size < 0) return Fail("invalid file size {}", header.size);
  auto normalized = protocol::CheckRelativePath(header.rel_path);
  if (!normalized) return Fail(normalized.error());
  if (IsInVersionsArea(*normalized)) return Fail(ReservedPathError(header.rel_path));
  const auto [parent, name] = SplitParent(*normalized);
  auto dir_handle = DirHandle(parent, true);
  if (!dir_handle) {
    if (IsLinkOnTheWay(dir_handle.error())) return Fail(protocol::PathEscapeError(header.rel_path));
    return FailWrap(dir_handle.error(), "could not create parent directory");
  }
  const int dir = *dir_handle;
  auto target_name = EntryName(name);
  if (!target_name) return FailWrap(target_name.error(), "could not create temp file");
  const std::string& target = *target_name;
  auto created = CreateTempFor(dir, target);
  if (!created) return FailWrap(created.error(), "could not create temp file");
  auto& [file, temp] = *created;

  if (!sha_) sha_ = std::make_unique<protocol::SHA256>();
  const CopyOutcome copy = Pipeline().Copy(content, file.Get(), *sha_);
  const std::string digest = sha_->FinishHex();
  if (copy.error) {
    file.Reset();
    ::unlinkat(dir, temp.c_str(), 0);
    return FailWrap(*copy.error, "failed during file stream (copied {}/{} bytes)", copy.written,
                    header.size);
  }
  if (digest != header.hash) {
    file.Reset();
    ::unlinkat(dir, temp.c_str(), 0);
    return Fail("checksum mismatch for {}: expected {}, got {}", header.rel_path, header.hash,
                digest);
  }
  // Set on the open file rather than by name after the rename: the same result, without a
  // path lookup that something could redirect.
  SetModTime(file.Get(), header.mod_time);
  file.Reset();  // written out by Flush(): see destination.h

  // The file this replaces goes into the versions area first, under a second name, so that the
  // rename below still replaces it in one step.
  std::optional<KeptEntry> kept;
  if (keep_versions_ && IsRegularFile(dir, target)) {
    auto keep = KeepVersion(dir, target, *normalized, true);
    if (!keep) {
      ::unlinkat(dir, temp.c_str(), 0);
      return FailWrap(keep.error(), "could not keep the replaced version");
    }
    kept = std::move(*keep);
  }

  // rename() replaces a file, or a link, at the target itself (a link's own target is never
  // touched). An empty directory in the way is removed and the rename tried once more.
  if (::renameat(dir, temp.c_str(), dir, target.c_str()) != 0) {
    const bool removed_dir = RemoveObstacle(dir, target.c_str());
    int rename_errno = 0;
    if (::renameat(dir, temp.c_str(), dir, target.c_str()) != 0) {
      rename_errno = errno;
      ::unlinkat(dir, temp.c_str(), 0);
      if (kept) UndoKeep(*kept, dir, target);
    }
    // The removed directory's handle may be the one remembered, and a later file below that name
    // must meet what stands there now. Forgotten only here: `dir` may be the remembered handle.
    if (removed_dir) ForgetDirHandles();
    if (rename_errno != 0) {
      return FailWrap(Error::FromErrno(rename_errno), "atomic file rename failed");
    }
  }
  return {};
}

}  // namespace velmora::syncengine
