// The versions a folder keeps, from a terminal: `versions KEY [PATH]` lists them, `restore KEY
// PATH [--at TIME] [--to DIR]` puts them back. Both read the configuration only to find the
// folder, and act on its destination directly, through the same handle rules as a session.
#pragma once

#include "base/error.h"
#include "commands.h"
#include "options.h"

namespace velmora::folders {

Result<void> ListKeptVersions(const FoldersOptions& options, const Console& console);
Result<void> RestoreKeptVersions(const FoldersOptions& options, const Console& console);

}  // namespace velmora::folders
