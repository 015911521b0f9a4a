// Creating destination directories.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace velmora::host {

// Creates `path` and any missing parents with permission bits 0755 (less the umask). An existing
// directory is fine; an existing non-directory anywhere on the way is an error.
Result<void> CreateDirectories(const std::filesystem::path& path);

}  // namespace velmora::host
