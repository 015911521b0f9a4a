/*
 * Turns a folder tree into a sorted manifest plus a list of warnings. ScanFolder opens the root
 * and hands its descriptor to a Walker, which recurses depth first, each level working relative to
 * its own open directory descriptor. Results gather in one LocalScan shared by all levels and are
 * moved out at the end. Unsendable entries become warnings, while errors end the walk and discard
 * what was gathered.
 */
#include "local_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "base/strings.h"
#include "base/unique_fd.h"
#include "protocol/digest.h"
#include "protocol/paths.h"

namespace velmora::send {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

Result<std::vector<std::string>> SortedNames(int dir_fd) {
  // closedir() also closes the descriptor under the stream, so the stream gets a duplicate; the
  // caller still needs dir_fd for fstatat() and openat().
  UniqueFd own(::dup(dir_fd));
  if (!own) return FailErrno();
  DIR* dir = ::fdopendir(own.Get());
  if (dir == nullptr) return FailErrno();
  own.Release();  // the stream owns it now
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    // readdir() returns null both at the end and on an error, and only errno tells them apart, so
    // a value left by other calls must not survive into the next round.
    errno = 0;
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return Fail(Error::FromErrno(err));
  std::sort(names.begin(), names.end());
  return names;
}

class Walker {
 public:
  Walker(std::string root, bool with_digests)
      : root_(std::move(root)), with_digests_(with_digests) {}

  Result<void> Walk(int dir_fd, const std::string& prefix) {
    auto names = SortedNames(dir_fd);
    if (!names) return FailWrap(names.error(), "read directory {}", Quote(DisplayPath(prefix)));
    for (const std::string& name : *names) {
      const std::string rel = prefix.empty() ? name : prefix + "/" + name;
      // Checked before the type is known, so a directory with such a name is never entered and its
      // contents share this one warning.
      if (auto reason = protocol::WhyNameCannotTravel(name)) {
        Warn(rel, *reason);
        continue;
      }
      struct stat st {};
      if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone since the directory was read: nothing to send.
        if (errno == ENOENT) continue;
        return FailWrap(Error::FromErrno(errno), "status of {}", Quote(DisplayPath(rel)));
      }
      if (S_ISDIR(st.st_mode)) {
        if (auto ok = EnterDirectory(dir_fd, name, rel); !ok) return ok;
      } else if (S_ISREG(st.st_mode)) {
        if (auto ok = AddFile(rel, st); !ok) return ok;
      } else if (S_ISLNK(st.st_mode)) {
        Warn(rel, "links are not followed");
      } else {
        Warn(rel, "it is not a regular file");
      }
    }
    return {};
  }

  LocalScan Take() { return std::move(scan_); }

 private:
  std::string DisplayPath(const std::string& rel) const {
    return rel.empty() ? root_ : LocalPath(root_, rel);
  }

  void Warn(const std::string& rel, std::string_view reason) {
    scan_.warnings.push_back(fmt::format("skipped {}: {}", Quote(DisplayPath(rel)), reason));
  }

  Result<void> EnterDirectory(int parent_fd, const std::string& name, const std::string& rel) {
    // O_NOFOLLOW also covers a directory swapped for a link after fstatat(): the open fails
    // instead of leading out of the tree.
    const UniqueFd dir(
        ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.Get() < 0) {
      return FailWrap(Error::FromErrno(errno), "open directory {}", Quote(DisplayPath(rel)));
    }
    // Recorded before its contents, so parents precede children: a, a/b, a/b/c.
    scan_.manifest.directories.push_back(rel);
    return Walk(dir.Get(), rel);
  }

  Result<void> AddFile(const std::string& rel, const struct stat& st) {
    protocol::FileEntry entry;
    entry.rel_path = rel;
    entry.size = st.st_size;
    // The cast comes first so that the product is computed in 64 bits: 1'700'000'123 s and
    // 456'789'012 ns give 1'700'000'123'456'789'012.
    entry.mod_time =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNanosPerSecond + st.st_mtim.tv_nsec;
    if (with_digests_) {
      auto digest = protocol::HashFile(LocalPath(root_, rel));
      if (!digest) return FailWrap(digest.error(), "digest of {}", Quote(rel));
      entry.hash = std::move(*digest);
    }
    scan_.manifest.total_bytes += entry.size;
    scan_.manifest.files.push_back(std::move(entry));
    return {};
  }

  std::string root_;
  bool with_digests_;
  LocalScan scan_;
};

}  // namespace

std::string LocalPath(const std::string& root, const std::string& rel_path) {
  // back() is undefined on an empty string, hence the first test. Both "dir" and "dir/" with "a"
  // give "dir/a".
  if (!root.empty() && root.back() == '/') return root + rel_path;
  return root + "/" + rel_path;
}

Result<UniqueFd> OpenFolder(const std::string& root) {
  UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0) return FailWrap(Error::FromErrno(errno), "open folder {}", Quote(root));
  return dir;
}

Result<LocalScan> ScanFolder(const std::string& root, bool with_digests) {
  auto dir = OpenFolder(root);
  if (!dir) return Fail(dir.error());
  Walker walker(root, with_digests);
  if (auto ok = walker.Walk(dir->Get(), ""); !ok) return Fail(ok.error());
  return walker.Take();
}

}  // namespace velmora::send
