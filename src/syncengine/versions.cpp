// The versions area of a Destination: keeping a displaced file, listing, restoring and removing
// what is kept. Everything goes through the destination's handle, one directory at a time and
// never through a link, like the session's own paths.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/fd_io.h"
#include "protocol/paths.h"
#include "syncengine/beneath.h"
#include "syncengine/destination.h"

namespace velmora::syncengine {
namespace {

constexpr mode_t kFileMode = 0644;
// Far more changes of one file in one second than a session makes; beyond it something is wrong.
constexpr int kMaxSequence = 1000;

std::string AreaPath(std::string_view rel) {
  std::string path(kVersionsDirName);
  if (!rel.empty()) (path += '/') += rel;
  return path;
}

std::string Join(std::string_view parent, std::string_view name) {
  std::string path(parent);
  if (!path.empty()) path += '/';
  return path += name;
}

std::int64_t ModTimeNs(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// One entry of a directory of the area: a subdirectory or a regular file; anything else (a link
// above all) is left out, so the area is never left through one.
struct AreaEntry {
  std::string name;
  bool is_dir = false;
  std::int64_t size = 0;
  std::int64_t mod_time_ns = 0;
};

std::vector<AreaEntry> ReadEntries(int dir) {
  std::vector<AreaEntry> entries;
  const int listing = ::dup(dir);
  if (listing < 0) return entries;
  DIR* stream = ::fdopendir(listing);
  if (stream == nullptr) {
    ::close(listing);
    return entries;
  }
  while (const dirent* e = ::readdir(stream)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) entries.push_back({std::string(name), true});
    if (S_ISREG(st.st_mode)) entries.push_back({std::string(name), false, st.st_size, ModTimeNs(st)});
  }
  ::closedir(stream);
  return entries;
}

// Renames without replacing anything at the new name. Where the file system cannot promise
// that, a look first does: only this host and its restores write the area, one at a time.
int RenameNoReplace(int from_dir, const char* from, int to_dir, const char* to) {
  if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return -1;
  struct stat st {};
  if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::renameat(from_dir, from, to_dir, to);
}

// File systems without a second name for a file (FAT, some network shares) say so this way.
bool NoHardLinks(int err) {
  return err == EPERM || err == EOPNOTSUPP || err == EMLINK;
}

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Result<void> CopyContent(int from, int to) {
  std::vector<std::byte> buffer(1 << 20);
  for (;;) {
    auto got = ReadSome(from, buffer);
    if (!got) return Fail(got.error());
    if (*got == 0) return {};
    if (auto written = WriteAll(to, std::span(buffer).first(*got)); !written) return written;
  }
}

}  // namespace

Result<Destination::KeptEntry> Destination::KeepVersion(int dir, const std::string& name,
                                                        std::string_view rel, bool link) {
  auto area_dir = OpenDirBeneath(root_.Get(), AreaPath(rel), true);
  if (!area_dir) return Fail(area_dir.error());
  const std::int64_t now = NowSeconds();
  for (int sequence = 1; sequence <= kMaxSequence; ++sequence) {
    const std::string stamp = FormatStamp({now, sequence});
    if (link && ::linkat(dir, name.c_str(), area_dir->Get(), stamp.c_str(), 0) == 0) {
      return KeptEntry{std::move(*area_dir), stamp, true};
    }
    if (link && errno != EEXIST) {
      if (!NoHardLinks(errno)) return FailErrno();
      link = false;
    }
    if (!link && RenameNoReplace(dir, name.c_str(), area_dir->Get(), stamp.c_str()) == 0) {
      return KeptEntry{std::move(*area_dir), stamp, false};
    }
    if (errno != EEXIST) return FailErrno();
  }
  return Fail(Error::FromErrno(EEXIST));
}

void Destination::UndoKeep(const KeptEntry& kept, int dir, const std::string& name) {
  if (!kept.linked) {
    ::renameat(kept.area_dir.Get(), kept.stamp.c_str(), dir, name.c_str());
    return;
  }
  // The second name goes only while the file still stands in its place: once something has
  // removed it there, the version is all that is left of it.
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
    ::unlinkat(kept.area_dir.Get(), kept.stamp.c_str(), 0);
  }
}

std::vector<KeptVersion> Destination::ListVersions(std::string_view path) {
  std::vector<KeptVersion> versions;
  std::vector<std::string> pending{std::string(path)};
  while (!pending.empty()) {
    const std::string rel = std::move(pending.back());
    pending.pop_back();
    auto dir = OpenDirForListing(root_.Get(), AreaPath(rel));
    if (!dir) continue;
    for (AreaEntry& entry : ReadEntries(dir->Get())) {
      if (entry.is_dir) {
        pending.push_back(Join(rel, entry.name));
      } else if (auto stamp = ParseStamp(entry.name); stamp && !rel.empty()) {
        versions.push_back({rel, *stamp, entry.size, entry.mod_time_ns});
      }
    }
  }
  std::ranges::sort(versions, [](const KeptVersion& a, const KeptVersion& b) {
    return std::tie(a.path, a.stamp) < std::tie(b.path, b.stamp);
  });
  return versions;
}

std::vector<KeptVersion> Destination::ChooseVersions(std::string_view path,
                                                     std::optional<std::int64_t> at) {
  const std::vector<KeptVersion> all = ListVersions(path);
  std::vector<KeptVersion> chosen;
  for (auto first = all.begin(); first != all.end();) {
    const auto last = std::find_if(first, all.end(), [&](const KeptVersion& v) {
      return v.path != first->path;
    });
    if (const KeptVersion* pick = SelectVersion(std::span(first, last), at)) {
      chosen.push_back(*pick);
    }
    first = last;
  }
  return chosen;
}

Result<void> Destination::RestoreVersion(const KeptVersion& version) {
  const auto [parent, name_view] = SplitParent(version.path);
  auto area_dir = OpenDirBeneath(root_.Get(), AreaPath(version.path), false);
  if (!area_dir) return FailWrap(area_dir.error(), "the version is no longer kept");
  auto dir = OpenDirBeneath(root_.Get(), parent, true);
  if (!dir) {
    if (IsLinkOnTheWay(dir.error())) return Fail(protocol::PathEscapeError(version.path));
    return FailWrap(dir.error(), "could not create parent directory");
  }
  auto name = EntryName(name_view);
  if (!name) return Fail(name.error());

  std::optional<KeptEntry> kept;
  struct stat st {};
  if (::fstatat(dir->Get(), name->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(st.st_mode)) return Fail("something other than a file stands in its place");
    auto keep = KeepVersion(dir->Get(), *name, version.path, true);
    if (!keep) return FailWrap(keep.error(), "could not keep the file that stands in its place");
    kept = std::move(*keep);
  } else if (errno != ENOENT) {
    return FailErrno();
  }
  const std::string stamp = FormatStamp(version.stamp);
  if (::renameat(area_dir->Get(), stamp.c_str(), dir->Get(), name->c_str()) != 0) {
    const Error error = Error::FromErrno(errno);
    if (kept) UndoKeep(*kept, dir->Get(), *name);
    return Fail(error);
  }
  return {};
}

Result<void> Destination::CopyVersion(const KeptVersion& version, Destination& to,
                                      std::string_view rel) {
  auto area_dir = OpenDirBeneath(root_.Get(), AreaPath(version.path), false);
  if (!area_dir) return FailWrap(area_dir.error(), "the version is no longer kept");
  const std::string stamp = FormatStamp(version.stamp);
  const int from_fd = ::openat(area_dir->Get(), stamp.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (from_fd < 0) return FailWrap(Error::FromErrno(errno), "the version is no longer kept");
  const UniqueFd from(from_fd);

  const auto [parent, name_view] = SplitParent(rel);
  auto dir = OpenDirBeneath(to.root_.Get(), parent, true);
  if (!dir) {
    if (IsLinkOnTheWay(dir.error())) return Fail(protocol::PathEscapeError(rel));
    return FailWrap(dir.error(), "could not create parent directory");
  }
  auto name = EntryName(name_view);
  if (!name) return Fail(name.error());
  const int out_fd =
      ::openat(dir->Get(), name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
               kFileMode);
  if (out_fd < 0) {
    if (errno == EEXIST) return Fail("something already stands there");
    return FailErrno();
  }
  UniqueFd out(out_fd);
  auto copied = CopyContent(from.Get(), out.Get());
  const timespec t{.tv_sec = version.mod_time_ns / 1'000'000'000,
                   .tv_nsec = version.mod_time_ns % 1'000'000'000};
  const timespec times[2] = {t, t};
  if (copied) {
    ::futimens(out.Get(), times);  // the copy is still right with the time of its writing
    if (::fsync(out.Get()) != 0) copied = FailErrno();
  }
  if (copied) copied = out.Close();
  if (!copied) {
    out.Reset();
    ::unlinkat(dir->Get(), name->c_str(), 0);
  }
  return copied;
}

std::int64_t Destination::RemoveVersionsBefore(std::int64_t cutoff) {
  std::int64_t removed = 0;
  std::vector<std::string> visited;
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    std::string rel = std::move(pending.back());
    pending.pop_back();
    auto dir = OpenDirForListing(root_.Get(), AreaPath(rel));
    if (!dir) continue;
    for (const AreaEntry& entry : ReadEntries(dir->Get())) {
      if (entry.is_dir) {
        pending.push_back(Join(rel, entry.name));
        continue;
      }
      const auto stamp = ParseStamp(entry.name);
      if (!rel.empty() && stamp && stamp->time < cutoff &&
          ::unlinkat(dir->Get(), entry.name.c_str(), 0) == 0) {
        ++removed;
      }
    }
    visited.push_back(std::move(rel));
  }
  // Deepest first, so that a directory emptied of directories goes too; one that still holds
  // anything stays. The area itself stays.
  std::ranges::sort(visited, std::ranges::greater{}, [](const std::string& rel) {
    return std::ranges::count(rel, '/');
  });
  for (const std::string& rel : visited) {
    if (rel.empty()) continue;
    const auto [parent, name] = SplitParent(rel);
    auto parent_dir = OpenDirBeneath(root_.Get(), AreaPath(parent), false);
    if (parent_dir) ::unlinkat(parent_dir->Get(), std::string(name).c_str(), AT_REMOVEDIR);
  }
  return removed;
}

}  // namespace velmora::syncengine
