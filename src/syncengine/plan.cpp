// Destination::Plan: the manifest against one walk of the destination.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <unordered_set>
#include <vector>

#include "base/strings.h"
#include "protocol/paths.h"
#include "syncengine/beneath.h"
#include "syncengine/destination.h"

namespace velmora::syncengine {
namespace {

using protocol::ManifestFile;
using protocol::ManifestMessage;
using protocol::PackedManifest;
using protocol::SyncPlanResponse;

// Two modification times this close count as equal: file systems the client may copy from
// keep times in steps as coarse as two seconds.
constexpr std::int64_t kTimeToleranceNs = 2'000'000'000;

// Local names a client can name (see destination.h). A name from the directory listing holds
// no "/" and is never "." or "..", so a path joined from such names is already in the
// normalised wire form.
bool CanTravel(std::string_view name) {
  return name.find('\\') == std::string_view::npos && IsValidUTF8(name);
}

std::int64_t ModTimeNs(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

bool TimesMatch(std::int64_t a, std::int64_t b) {
  // Unsigned arithmetic: times from the wire may be anywhere in the 64-bit range.
  const std::uint64_t diff = a > b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                                   : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
  return diff <= static_cast<std::uint64_t>(kTimeToleranceNs);
}

// Sizes come from the client; a sum past the 64-bit range stays at its largest value.
std::int64_t AddSaturating(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}

std::size_t ElementCount(std::string_view path) {
  return static_cast<std::size_t>(std::ranges::count(path, '/')) + 1;
}

void RemoveLeftover(int dir, const char* name, unsigned char type) {
  if (::unlinkat(dir, name, type == DT_DIR ? AT_REMOVEDIR : 0) != 0 && errno == EISDIR) {
    ::unlinkat(dir, name, AT_REMOVEDIR);
  }
}

// One entry of a directory, classified while its directory was open. The name lies in the
// listing's own arena.
struct Listed {
  std::string_view name;
  unsigned char type = DT_UNKNOWN;  // DT_DIR, DT_REG, or DT_UNKNOWN for anything else
  std::int64_t size = 0;
  std::int64_t mod_time_ns = 0;
};
struct Listing {
  TextArena names;
  std::vector<Listed> entries;
};

// The entries of the directory `rel` below `root` that a client can name, in byte order of
// their names. Leftover temporary entries are removed on the way. The directory is closed again
// before this returns, so a walk holds one directory open at a time however deep the tree is: a
// tree deeper than the process's descriptor limit must not hide what lies below, nor starve the
// rest of the host of descriptors. An unreadable directory shows no entries.
Listing ListDirectory(int root, std::string_view rel, PathWalk walk) {
  Listing listing;
  auto dir = OpenDirForListing(root, rel, walk);
  if (!dir) return listing;
  alignas(dirent64) char buffer[32 * 1024];
  // A read error ends the listing with what was read until then.
  for (ssize_t got; (got = ::getdents64(dir->Get(), buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
      at += e->d_reclen;
      const std::string_view name(e->d_name);
      if (name == "." || name == ".." || !CanTravel(name)) continue;
      // Kept with its terminating NUL, for the calls below that take a C string.
      char* kept = listing.names.Allocate(name.size() + 1);
      std::memcpy(kept, name.data(), name.size() + 1);
      listing.entries.push_back({std::string_view(kept, name.size()), e->d_type});
    }
  }
  std::ranges::sort(listing.entries, {}, &Listed::name);

  std::erase_if(listing.entries, [fd = dir->Get()](Listed& entry) {
    const char* name = entry.name.data();
    if (IsTempName(entry.name)) {
      RemoveLeftover(fd, name, entry.type);
      return true;
    }
    if (entry.type == DT_UNKNOWN || entry.type == DT_REG) {
      struct stat st {};
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
      entry.type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
      entry.size = st.st_size;
      entry.mod_time_ns = ModTimeNs(st);
    }
    // Links, devices, sockets and pipes are never compared and never deleted.
    return entry.type != DT_DIR && entry.type != DT_REG;
  });
  return listing;
}

// `prefix/name` (or `name` alone below the destination itself), kept in `paths`.
std::string_view JoinedPath(TextArena& paths, std::string_view prefix, std::string_view name) {
  if (prefix.empty()) return paths.Keep(name);
  char* joined = paths.Allocate(prefix.size() + 1 + name.size());
  std::memcpy(joined, prefix.data(), prefix.size());
  joined[prefix.size()] = '/';
  std::memcpy(joined + prefix.size() + 1, name.data(), name.size());
  return {joined, prefix.size() + 1 + name.size()};
}

// Walks the destination below the handle `root`: each directory before its entries, names in
// byte order. The pending entries of every level wait on the heap, not on the call stack, so
// depth costs memory only.
LocalTree WalkTree(int root, PathWalk walk) {
  struct Level {
    std::string_view prefix;  // wire path of the directory ("" for the destination itself)
    Listing listing;
    std::size_t next = 0;
  };
  LocalTree tree;
  std::vector<Level> levels;
  levels.push_back({"", ListDirectory(root, "", walk)});
  // The versions area is the host's own: never compared, listed or deleted.
  std::erase_if(levels.back().listing.entries,
                [](const Listed& e) { return IsVersionsDirName(e.name); });
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.listing.entries.size()) {
      levels.pop_back();
      continue;
    }
    const Listed& entry = level.listing.entries[level.next++];
    const std::string_view rel = JoinedPath(tree.paths, level.prefix, entry.name);
    if (entry.type == DT_REG) {
      tree.files.push_back({rel, entry.size, entry.mod_time_ns});
    } else {
      tree.dirs.push_back(rel);
      Listing below = ListDirectory(root, rel, walk);
      levels.push_back({rel, std::move(below)});
    }
  }
  return tree;
}

// Finds the local file for each manifest entry. A client that walks its folder as this host
// does lists its files in the walk's order, so each entry is looked for first right after the
// one found last; only an entry found elsewhere, or not at all, makes the index of every local
// file, once. A no-op re-sync of a large folder thus builds no index.
class LocalFiles {
 public:
  explicit LocalFiles(const std::deque<LocalFile>& files) : files_(files) {}

  // The position of the local file `path`, or nothing.
  std::optional<std::size_t> Find(std::string_view path) {
    if (next_ < files_.size() && files_[next_].path == path) return next_++;
    if (slots_.empty()) BuildIndex();
    for (std::size_t slot = Hash(path) & mask_; slots_[slot] != 0; slot = (slot + 1) & mask_) {
      const std::size_t found = slots_[slot] - 1;
      if (files_[found].path == path) {
        next_ = found + 1;
        return found;
      }
    }
    return std::nullopt;
  }

 private:
  static std::size_t Hash(std::string_view path) { return std::hash<std::string_view>{}(path); }

  // Open addressing with linear probing, at most half full: one 4-byte slot per file or two,
  // holding the file's position plus one (0: empty), where a node-based map would take some 50
  // bytes a file.
  void BuildIndex() {
    std::size_t size = 2;
    while (size < 2 * files_.size()) size *= 2;
    slots_.assign(size, 0);
    mask_ = size - 1;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      std::size_t slot = Hash(files_[i].path) & mask_;
      while (slots_[slot] != 0) slot = (slot + 1) & mask_;
      slots_[slot] = static_cast<std::uint32_t>(i + 1);
    }
  }

  const std::deque<LocalFile>& files_;
  std::size_t next_ = 0;
  std::vector<std::uint32_t> slots_;
  std::size_t mask_ = 0;
};

}  // namespace

Result<std::string> Destination::DigestOf(std::string_view rel) {
  auto normalized = protocol::CheckRelativePath(rel);
  if (!normalized) return Fail(normalized.error());
  const auto [parent, name_view] = SplitParent(*normalized);
  auto dir = DirHandle(parent, false);
  if (!dir) return Fail(dir.error());
  auto name = EntryName(name_view);
  if (!name) return Fail(name.error());
  // O_NONBLOCK: should a pipe have taken the file's place since the walk, the open must not
  // wait for a writer.
  const int fd =
      ::openat(*dir, name->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return FailErrno();
  UniqueFd owner(fd);
  return protocol::HashFileDescriptor(fd);
}

LocalTree Destination::Walk() {
  // The walk removes leftover temporary entries, which may include a remembered directory.
  ForgetDirHandles();
  return WalkTree(root_.Get(), walk_);
}

Result<SyncPlanResponse> Destination::Plan(const ManifestMessage& manifest, bool allow_delete) {
  const LocalTree tree = Walk();
  return Plan(protocol::Pack(manifest), tree, allow_delete);
}

Result<SyncPlanResponse> Destination::Plan(const PackedManifest& manifest, const LocalTree& tree,
                                           bool allow_delete) {
  LocalFiles local_files(tree.files);
  const std::unordered_set<std::string_view> local_dirs(tree.dirs.begin(), tree.dirs.end());
  // The local files that some manifest entry names: the others are the ones to delete.
  std::vector<bool> named(allow_delete ? tree.files.size() : 0);

  SyncPlanResponse plan;
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    const ManifestFile f = manifest.files[i];
    const auto found = local_files.Find(f.rel_path);
    bool up_to_date = false;
    if (found) {
      if (allow_delete) named[*found] = true;
      const LocalFile& local = tree.files[*found];
      if (local.size == f.size) {
        if (TimesMatch(local.mod_time_ns, f.mod_time)) {
          up_to_date = true;
        } else if (f.hash.IsDigest()) {
          // Any other hash, upper-case hexadecimal among them, equals no digest: no need to
          // read the file to find that out.
          auto digest = DigestOf(f.rel_path);
          up_to_date = digest && f.hash.Matches(*digest);
        }
      }
    }
    if (up_to_date) {
      ++plan.up_to_date_count;
    } else {
      plan.files_to_download.emplace_back(f.rel_path);
      plan.total_bytes_need = AddSaturating(plan.total_bytes_need, f.size);
    }
  }

  for (const std::string& d : manifest.directories) {
    auto normalized = protocol::CheckRelativePath(d);
    if (!normalized) return Fail(normalized.error());
    if (local_dirs.contains(d) || IsInVersionsArea(*normalized)) continue;
    // Not seen by the walk, but it may still be there (below an unreadable directory, say).
    // Anything but an existing directory reached without links is listed, so that creating
    // it reports whatever is wrong.
    if (!OpenDirBeneath(root_.Get(), *normalized, false, walk_)) plan.dirs_to_create.push_back(d);
  }

  if (allow_delete) {
    const std::unordered_set<std::string_view> manifest_dirs(manifest.directories.begin(),
                                                             manifest.directories.end());
    for (std::size_t i = 0; i < tree.files.size(); ++i) {
      if (!named[i]) plan.files_to_delete.emplace_back(tree.files[i].path);
    }
    for (const std::string_view d : tree.dirs) {
      if (!manifest_dirs.contains(d)) plan.dirs_to_delete.emplace_back(d);
    }
    std::ranges::stable_sort(plan.dirs_to_delete, std::ranges::greater{}, ElementCount);
  }
  return plan;
}

}  // namespace velmora::syncengine
