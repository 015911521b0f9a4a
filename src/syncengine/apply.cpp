// Destination::applyDeletions and Destination::createDirectories.
#include <fcntl.h>
#include <sys/stat.h>

#include "protocol/paths.h"
#include "syncengine/beneath.h"
#include "syncengine/destination.h"

namespace velmora::syncengine {

bool Destination::removeEntry(std::string_view rel) {
  auto normalized = protocol::CheckRelativePath(rel);
  if (!normalized) return false;
  const auto [parent, name_view] = splitParent(*normalized);
  auto dir = dirHandle(parent, false);
  auto name = entryName(name_view);
  if (!dir || !name) return false;
  struct stat st {};
  // A link is left alone like any link the plan saw; only a real file or directory goes.
  if (::fstatat(*dir, name->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) {
    return false;
  }
  const bool is_dir = S_ISDIR(st.st_mode);
  if (::unlinkat(*dir, name->c_str(), is_dir ? AT_REMOVEDIR : 0) != 0) return false;
  // The removed directory may be the one whose handle is cached.
  if (is_dir) forgetDirHandles();
  return true;
}

DeletionCounts Destination::applyDeletions(const protocol::SyncPlanResponse& plan) {
  DeletionCounts counts;
  for (const std::string& path : plan.files_to_delete) {
    if (removeEntry(path)) ++counts.files_deleted;
  }
  for (const std::string& path : plan.dirs_to_delete) {
    if (removeEntry(path)) ++counts.dirs_deleted;
  }
  return counts;
}

Result<void> Destination::createDirectories(const std::vector<std::string>& dirs) {
  for (const std::string& d : dirs) {
    auto normalized = protocol::CheckRelativePath(d);
    if (!normalized) return fail(normalized.error());
    auto made = openDirBeneath(root_.get(), *normalized, true);
    if (!made) {
      if (isLinkOnTheWay(made.error())) return fail(protocol::PathEscapeError(d));
      return failWrap(made.error(), "failed to create directory {}", d);
    }
  }
  return {};
}

}  // namespace velmora::syncengine
