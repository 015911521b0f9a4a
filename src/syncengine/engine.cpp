/*
 * Runs single operations for callers that hold no Destination. The handle closes when the call
 * returns, so nothing is carried from one call to the next, and none of these functions takes the
 * destination's lock or flushes it. When the directory cannot be opened, that error is the result.
 */
#include "syncengine/engine.h"

#include "syncengine/content_stream.h"

namespace velmora::syncengine {

Result<protocol::SyncPlanResponse> DiffAndPlan(std::string_view target_dir,
                                               const protocol::ManifestMessage& manifest,
                                               bool allow_delete) {
  auto dest = Destination::Open(target_dir);
  if (!dest) return failWrap(dest.error(), "invalid target directory");
  return dest->plan(manifest, allow_delete);
}

Result<DeletionCounts> ApplyDeletions(std::string_view target_dir,
                                      const protocol::SyncPlanResponse& plan) {
  auto dest = Destination::Open(target_dir);
  if (!dest) return fail(dest.error());
  return dest->applyDeletions(plan);
}

Result<void> CreateDirectories(std::string_view target_dir, const std::vector<std::string>& dirs) {
  auto dest = Destination::Open(target_dir);
  if (!dest) return fail(dest.error());
  return dest->createDirectories(dirs);
}

Result<void> ReceiveAndWriteFile(std::string_view target_dir,
                                 const protocol::FileHeaderMessage& header, Reader& content) {
  FileContent file_content(content, header.size);
  auto dest = Destination::Open(target_dir);
  auto received = dest ? dest->receiveFile(header, file_content) : fail(dest.error());
  // Runs on every outcome, also when the directory could not be opened, so that the stream stands
  // at the next frame. After a complete reception nothing is left and this does nothing.
  file_content.drain();
  return received;
}

}  // namespace velmora::syncengine
