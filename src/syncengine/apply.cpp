// Destination::ApplyDeletions and Destination::CreateDirectories.
#include <fcntl.h>
#include <sys/stat.h>

#include "protocol/paths.h"
#include "syncengine/beneath.h"
#include "syncengine/destination.h"

namespace velmora::syncengine {

bool Destination::RemoveEntry(std::string_view rel) {
  auto normalized = protocol::CheckRelativePath(rel);
  if (!normalized || IsInVersionsArea(*normalized)) return false;
  const auto [parent, name_view] = SplitParent(*normalized);
  auto dir = DirHandle(parent, false);
  auto name = EntryName(name_view);
  if (!dir || !name) return false;
  struct stat st {};
  // A link is left alone like any link the plan saw; only a real file or directory goes.
  if (::fstatat(*dir, name->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) {
    return false;
  }
  // A kept file leaves by a rename into the versions area; one that cannot be kept stays.
  if (keep_versions_ && S_ISREG(st.st_mode)) return KeepVersion(*dir, *name, *normalized, false).has_value();
  const bool is_dir = S_ISDIR(st.st_mode);
  if (::unlinkat(*dir, name->c_str(), is_dir ? AT_REMOVEDIR : 0) != 0) return false;
  // The removed directory may be the one whose handle is cached.
  if (is_dir) ForgetDirHandles();
  return true;
}

DeletionCounts Destination::ApplyDeletions(const protocol::SyncPlanResponse& plan) {
  DeletionCounts counts;
  for (const std::string& path : plan.files_to_delete) {
    if (RemoveEntry(path)) ++counts.files_deleted;
  }
  for (const std::string& path : plan.dirs_to_delete) {
    if (RemoveEntry(path)) ++counts.dirs_deleted;
  }
  return counts;
}

Result<void> Destination::CreateDirectories(const std::vector<std::string>& dirs) {
  for (const std::string& d : dirs) {
    auto normalized = protocol::CheckRelativePath(d);
    if (!normalized) return Fail(normalized.error());
    if (IsInVersionsArea(*normalized)) return Fail(ReservedPathError(d));
    auto made = OpenDirBeneath(root_.Get(), *normalized, true, walk_);
    if (!made) {
      if (IsLinkOnTheWay(made.error())) return Fail(protocol::PathEscapeError(d));
      return FailWrap(made.error(), "failed to create directory {}", d);
    }
  }
  return {};
}

}  // namespace velmora::syncengine
