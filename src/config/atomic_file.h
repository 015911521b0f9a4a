// Replacing a whole file so that a crash, a full disk or a failed write never leaves it half
// written: the new content goes to a temporary file beside it, is flushed to disk, and is
// renamed over the old file.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace velmora::config {

// The temporary file's name: the target's name with this appended. A leftover of a crash is
// removed by the next write.
inline constexpr std::string_view kTempSuffix = ".tmp";

// Gives `path` the content `bytes`. An existing file keeps its permission bits; a new one gets
// `new_file_mode`. A symbolic link at `path` is followed, so the file it points to is replaced.
// On failure the old file is untouched and no temporary file is left.
Result<void> ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                   mode_t new_file_mode);

}  // namespace velmora::config
