// The one-time move of the older single-folder layout (top-level `sync_key`, `password_enc`,
// `target_folder`, `password`) into the folder list.
#pragma once

#include <string>
#include <string_view>

#include "config/host_config.h"

namespace velmora::config {

// The folder name shown for a migrated destination directory.
inline constexpr std::string_view kLegacyFolderName = "Primary Sync Folder";

// When the folder list is empty and a legacy sync key is set, appends the folder it describes,
// with `created_at` as its creation time. The legacy fields stay; the next save drops them.
void MigrateLegacyFolder(HostConfig& config, std::string created_at);

// The last element of `path` under Windows rules ('\' and '/' separate, a volume such as "C:" or
// "\\server\share" is dropped): "" gives ".", a path with nothing left gives "\".
std::string WindowsBaseName(std::string_view path);

}  // namespace velmora::config
