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

Result<std::vector<std::string>> sortedNames(int dir_fd) {
  UniqueFd own(::dup(dir_fd));
  if (!own) return failErrno();
  DIR* dir = ::fdopendir(own.get());
  if (dir == nullptr) return failErrno();
  own.Release();  // the stream owns it now
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return fail(Error::fromErrno(err));
  std::sort(names.begin(), names.end());
  return names;
}

class Walker {
 public:
  Walker(std::string root, bool with_digests)
      : root_(std::move(root)), with_digests_(with_digests) {}

  Result<void> walk(int dir_fd, const std::string& prefix) {
    auto names = sortedNames(dir_fd);
    if (!names) return failWrap(names.error(), "read directory {}", quote(displayPath(prefix)));
    for (const std::string& name : *names) {
      const std::string rel = prefix.empty() ? name : prefix + "/" + name;
      if (auto reason = protocol::WhyNameCannotTravel(name)) {
        warn(rel, *reason);
        continue;
      }
      struct stat st {};
      if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone since the directory was read: nothing to send.
        if (errno == ENOENT) continue;
        return failWrap(Error::fromErrno(errno), "status of {}", quote(displayPath(rel)));
      }
      if (S_ISDIR(st.st_mode)) {
        if (auto ok = enterDirectory(dir_fd, name, rel); !ok) return ok;
      } else if (S_ISREG(st.st_mode)) {
        if (auto ok = addFile(rel, st); !ok) return ok;
      } else if (S_ISLNK(st.st_mode)) {
        warn(rel, "links are not followed");
      } else {
        warn(rel, "it is not a regular file");
      }
    }
    return {};
  }

  LocalScan take() { return std::move(scan_); }

 private:
  std::string displayPath(const std::string& rel) const {
    return rel.empty() ? root_ : LocalPath(root_, rel);
  }

  void warn(const std::string& rel, std::string_view reason) {
    scan_.warnings.push_back(fmt::format("skipped {}: {}", quote(displayPath(rel)), reason));
  }

  Result<void> enterDirectory(int parent_fd, const std::string& name, const std::string& rel) {
    const UniqueFd dir(
        ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) {
      return failWrap(Error::fromErrno(errno), "open directory {}", quote(displayPath(rel)));
    }
    scan_.manifest.directories.push_back(rel);
    return walk(dir.get(), rel);
  }

  Result<void> addFile(const std::string& rel, const struct stat& st) {
    protocol::FileEntry entry;
    entry.rel_path = rel;
    entry.size = st.st_size;
    entry.mod_time =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNanosPerSecond + st.st_mtim.tv_nsec;
    if (with_digests_) {
      auto digest = protocol::HashFile(LocalPath(root_, rel));
      if (!digest) return failWrap(digest.error(), "digest of {}", quote(rel));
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
  if (!root.empty() && root.back() == '/') return root + rel_path;
  return root + "/" + rel_path;
}

Result<LocalScan> ScanFolder(const std::string& root, bool with_digests) {
  const UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return failWrap(Error::fromErrno(errno), "open folder {}", quote(root));
  Walker walker(root, with_digests);
  if (auto ok = walker.walk(dir.get(), ""); !ok) return fail(ok.error());
  return walker.take();
}

}  // namespace velmora::send
