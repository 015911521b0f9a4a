// The sync engine's operations, each on a destination directory named by its path.
//
// Each call opens the destination for itself. A session that plans, deletes, creates and
// receives many files should open one Destination (destination.h) and make these calls on it,
// which keeps the directory handles and the transfer buffer for the whole session.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/stream.h"
#include "protocol/messages.h"
#include "syncengine/destination.h"

namespace velmora::syncengine {

// The plan for mirroring `manifest` into `target_dir`; "invalid target directory: %w" when the
// directory cannot be made absolute.
Result<protocol::SyncPlanResponse> DiffAndPlan(std::string_view target_dir,
                                               const protocol::ManifestMessage& manifest,
                                               bool allow_delete);

// Removes what `plan` lists for deletion; fails only when `target_dir` cannot be made absolute.
Result<DeletionCounts> ApplyDeletions(std::string_view target_dir,
                                      const protocol::SyncPlanResponse& plan);

Result<void> CreateDirectories(std::string_view target_dir, const std::vector<std::string>& dirs);

// Receives one file whose header has just been read from `content`; on return exactly
// header.size bytes have been taken off the stream unless the stream itself failed.
Result<void> ReceiveAndWriteFile(std::string_view target_dir,
                                 const protocol::FileHeaderMessage& header, Reader& content);

}  // namespace velmora::syncengine
