// What the running host does, from a terminal: `status` reads the status file the host keeps
// beside its configuration, `history [KEY]` the history file there.
#pragma once

#include "base/error.h"
#include "commands.h"
#include "options.h"

namespace velmora::folders {

// Refused (exit status 1) when no host runs on the configuration.
Result<void> ShowHostStatus(const FoldersOptions& options, const Console& console);
Result<void> ShowHistory(const FoldersOptions& options, const Console& console);

}  // namespace velmora::folders
