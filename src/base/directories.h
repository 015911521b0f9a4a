// Creating a directory together with its missing parents.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "base/error.h"

namespace velmora {

// The context of the error for a directory that could not be made, given its path.
using NameFailedDirectory = std::string (*)(const std::string& path);

// "mkdir PATH", the context unless the caller names its own.
std::string MkdirContext(const std::string& path);

// Creates `path` and any missing parents with permission bits `mode` (less the umask). An
// existing directory is fine, also one that another thread or process makes meanwhile; an
// existing non-directory anywhere on the way is an error (ENOTDIR) naming it. The error reads
// "CONTEXT: cause", CONTEXT being `context` of the directory that failed.
Result<void> CreateDirectories(const std::filesystem::path& path, mode_t mode = 0755,
                               NameFailedDirectory context = MkdirContext);

}  // namespace velmora
