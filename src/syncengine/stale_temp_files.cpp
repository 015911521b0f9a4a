// Destination::RemoveStaleTempFiles: the clean-up of temporary files at the host's start.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "syncengine/beneath.h"
#include "syncengine/destination.h"

namespace velmora::syncengine {
namespace {

// The type of `name` in `dir` as the listing gave it, or from lstat where it did not say.
unsigned char EntryType(int dir, const char* name, unsigned char listed) {
  if (listed != DT_UNKNOWN) return listed;
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  if (S_ISREG(st.st_mode)) return DT_REG;
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  return DT_UNKNOWN;
}

// Removes the temporary files directly in directory `rel` and returns its subdirectories.
std::vector<std::string> CleanDirectory(int root, const std::string& rel, std::int64_t& removed) {
  std::vector<std::string> subdirs;
  auto dir = OpenDirForListing(root, rel);
  if (!dir) return subdirs;
  std::vector<std::string> stale;
  alignas(dirent64) char buffer[32 * 1024];
  for (ssize_t got; (got = ::getdents64(dir->Get(), buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
      at += e->d_reclen;
      const std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      const unsigned char type = EntryType(dir->Get(), e->d_name, e->d_type);
      if (type == DT_DIR) {
        subdirs.push_back(rel.empty() ? std::string(name) : rel + '/' + std::string(name));
      } else if (type == DT_REG && IsTempName(name)) {
        stale.emplace_back(name);
      }
    }
  }
  // Removed once the listing is over, so that the listing never meets its own changes. unlinkat
  // removes the entry itself, by name in its directory: should a link take the name's place
  // meanwhile, the link would go, never what it points to; a directory would stay.
  for (const std::string& name : stale) {
    if (::unlinkat(dir->Get(), name.c_str(), 0) == 0) ++removed;
  }
  return subdirs;
}

}  // namespace

std::int64_t Destination::RemoveStaleTempFiles(std::stop_token stop) {
  std::int64_t removed = 0;
  std::vector<std::string> pending{""};
  while (!pending.empty() && !stop.stop_requested()) {
    const std::string rel = std::move(pending.back());
    pending.pop_back();
    std::vector<std::string> below = CleanDirectory(root_.Get(), rel, removed);
    pending.insert(pending.end(), std::make_move_iterator(below.begin()),
                   std::make_move_iterator(below.end()));
  }
  return removed;
}

}  // namespace velmora::syncengine
