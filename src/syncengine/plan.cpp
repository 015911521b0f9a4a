// Destination::plan: the manifest against one walk of the destination.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "base/strings.h"
#include "protocol/paths.h"
#include "syncengine/beneath.h"
#include "syncengine/destination.h"

namespace velmora::syncengine {
namespace {

using protocol::FileEntry;
using protocol::ManifestMessage;
using protocol::SyncPlanResponse;

// Two modification times this close count as equal: file systems the client may copy from
// keep times in steps as coarse as two seconds.
constexpr std::int64_t kTimeToleranceNs = 2'000'000'000;

struct LocalFile {
  std::string path;
  std::int64_t size = 0;
  std::int64_t mod_time_ns = 0;
};

// What the walk found, in walk order: each directory before its entries, names in byte order.
struct LocalTree {
  std::vector<LocalFile> files;
  std::vector<std::string> dirs;
};

// Local names a client can name (see destination.h). A name from the directory listing holds
// no "/" and is never "." or "..", so a path joined from such names is already in the
// normalised wire form.
bool canTravel(std::string_view name) {
  return name.find('\\') == std::string_view::npos && isValidUtf8(name);
}

std::int64_t modTimeNs(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

bool timesMatch(std::int64_t a, std::int64_t b) {
  // Unsigned arithmetic: times from the wire may be anywhere in the 64-bit range.
  const std::uint64_t diff = a > b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                                   : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
  return diff <= static_cast<std::uint64_t>(kTimeToleranceNs);
}

// Sizes come from the client; a sum past the 64-bit range stays at its largest value.
std::int64_t addSaturating(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}

std::size_t elementCount(std::string_view path) {
  return static_cast<std::size_t>(std::ranges::count(path, '/')) + 1;
}

void removeLeftover(int dir, const char* name, unsigned char type) {
  if (::unlinkat(dir, name, type == DT_DIR ? AT_REMOVEDIR : 0) != 0 && errno == EISDIR) {
    ::unlinkat(dir, name, AT_REMOVEDIR);
  }
}

class TreeWalk {
 public:
  explicit TreeWalk(LocalTree& tree) : tree_(tree) {}

  // Walks the directory `name` below the handle `parent`; `prefix` is its wire path ("" for
  // the destination itself). An unreadable directory simply shows nothing below it.
  void walk(int parent, const char* name, const std::string& prefix) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      return;
    }
    std::vector<std::pair<std::string, unsigned char>> entries;
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view entry_name(e->d_name);
      if (entry_name == "." || entry_name == "..") continue;
      entries.emplace_back(entry_name, e->d_type);
    }
    std::ranges::sort(entries);
    for (const auto& [entry_name, type] : entries) {
      visit(::dirfd(dir), entry_name, type, prefix);
    }
    ::closedir(dir);
  }

 private:
  void visit(int dir, const std::string& name, unsigned char type, const std::string& prefix) {
    if (!canTravel(name)) return;
    std::string rel = prefix.empty() ? name : prefix + '/' + name;
    if (rel.ends_with(kTempSuffix)) {
      removeLeftover(dir, name.c_str(), type);
      return;
    }
    struct stat st {};
    if (type == DT_UNKNOWN || type == DT_REG) {
      if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      tree_.dirs.push_back(rel);
      walk(dir, name.c_str(), rel);
    } else if (type == DT_REG) {
      tree_.files.push_back({std::move(rel), st.st_size, modTimeNs(st)});
    }
    // Links, devices, sockets and pipes are never compared and never deleted.
  }

  LocalTree& tree_;
};

}  // namespace

Result<std::string> Destination::digestOf(std::string_view rel) {
  auto normalized = protocol::CheckRelativePath(rel);
  if (!normalized) return fail(normalized.error());
  const auto [parent, name_view] = splitParent(*normalized);
  auto dir = dirHandle(parent, false);
  if (!dir) return fail(dir.error());
  auto name = entryName(name_view);
  if (!name) return fail(name.error());
  // O_NONBLOCK: should a pipe have taken the file's place since the walk, the open must not
  // wait for a writer.
  const int fd =
      ::openat(*dir, name->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return failErrno();
  UniqueFd owner(fd);
  return protocol::HashFileDescriptor(fd);
}

Result<SyncPlanResponse> Destination::plan(const ManifestMessage& manifest, bool allow_delete) {
  std::unordered_map<std::string_view, const FileEntry*> manifest_files;
  manifest_files.reserve(manifest.files.size());
  for (const FileEntry& f : manifest.files) manifest_files[f.rel_path] = &f;
  const std::unordered_set<std::string_view> manifest_dirs(manifest.directories.begin(),
                                                           manifest.directories.end());

  // The walk removes leftover temporary entries, which may include a remembered directory.
  forgetDirHandles();
  LocalTree tree;
  auto top = root(false);
  if (top) TreeWalk(tree).walk(*top, ".", "");
  std::unordered_map<std::string_view, const LocalFile*> local_files;
  local_files.reserve(tree.files.size());
  for (const LocalFile& f : tree.files) local_files[f.path] = &f;
  const std::unordered_set<std::string_view> local_dirs(tree.dirs.begin(), tree.dirs.end());

  SyncPlanResponse plan;
  for (const FileEntry& f : manifest.files) {
    const auto local = local_files.find(f.rel_path);
    bool up_to_date = false;
    if (local != local_files.end() && local->second->size == f.size) {
      if (timesMatch(local->second->mod_time_ns, f.mod_time)) {
        up_to_date = true;
      } else if (!f.hash.empty()) {
        auto digest = digestOf(f.rel_path);
        up_to_date = digest && *digest == f.hash;
      }
    }
    if (up_to_date) {
      ++plan.up_to_date_count;
    } else {
      plan.files_to_download.push_back(f.rel_path);
      plan.total_bytes_need = addSaturating(plan.total_bytes_need, f.size);
    }
  }

  for (const std::string& d : manifest.directories) {
    auto normalized = protocol::CheckRelativePath(d);
    if (!normalized) return fail(normalized.error());
    if (local_dirs.contains(d)) continue;
    // Not seen by the walk, but it may still be there (below an unreadable directory, say).
    // Anything but an existing directory reached without links is listed, so that creating
    // it reports whatever is wrong.
    bool exists = top && openDirBeneath(*top, *normalized, false).has_value();
    if (!exists) plan.dirs_to_create.push_back(d);
  }

  if (allow_delete) {
    for (const LocalFile& f : tree.files) {
      if (!manifest_files.contains(f.path)) plan.files_to_delete.push_back(f.path);
    }
    for (const std::string& d : tree.dirs) {
      if (!manifest_dirs.contains(d)) plan.dirs_to_delete.push_back(d);
    }
    std::ranges::stable_sort(plan.dirs_to_delete, std::ranges::greater{}, elementCount);
  }
  return plan;
}

}  // namespace velmora::syncengine
