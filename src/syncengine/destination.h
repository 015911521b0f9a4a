// One session's access to a destination directory: the plan and its application.
//
// The session opens the destination once, at admission, and a Destination holds that handle for
// the whole session: should the directory be renamed or removed meanwhile, the session goes on
// with (or fails in) the directory it admitted the client to, and never makes another one at
// the old path. Every client-named path is reached through that handle, one directory handle at
// a time and never through a link (see beneath.h): a link inside the destination, wherever it
// sits in a path, is refused with "path escapes target directory: {rel}" instead of being followed
// out. It also keeps the handle of the directory it last wrote into and its transfer buffers, so
// that a run of files into the same directory costs a handful of system calls each.
//
// Names that cannot travel: a local name that is not valid UTF-8, or that holds a backslash (a
// separator on the wire), could never be named by a client, and the JSON writer would turn
// invalid bytes into U+FFFD. The plan therefore leaves such entries, and everything below such
// a directory, alone: never compared, never listed, never deleted. Names in a manifest or file
// header are used as the bytes the client sent (JSON text is always valid UTF-8).
//
// Durability: files are renamed into place without fsync. The rename makes a file appear
// whole or not at all while the system runs; after a power cut the newest files may be empty
// or missing, which the next sync repairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/text_arena.h"
#include "base/unique_fd.h"
#include "protocol/digest.h"
#include "protocol/messages.h"
#include "syncengine/beneath.h"
#include "protocol/packed_manifest.h"
#include "syncengine/content_pipeline.h"
#include "syncengine/content_stream.h"
#include "syncengine/temp_name.h"

namespace velmora::syncengine {

struct DeletionCounts {
  std::int64_t files_deleted = 0;
  std::int64_t dirs_deleted = 0;
};

// What a walk of the destination found, in walk order: each directory before its entries, names
// in byte order. A destination may hold hundreds of thousands of files, so the paths are kept
// side by side in `paths` (a file costs its path and a 32-byte record), and the lists grow by
// blocks rather than by moving to a larger place.
struct LocalFile {
  std::string_view path;
  std::int64_t size = 0;
  std::int64_t mod_time_ns = 0;
};
struct LocalTree {
  std::deque<LocalFile> files;
  std::deque<std::string_view> dirs;
  TextArena paths;  // the bytes of every path above
};

class Destination {
 public:
  // Opens the existing directory `target_dir` (relative paths against the working directory).
  // The path is the user's own setting, so links in it are followed like in any other path the
  // user types; below it none ever are.
  // `walk` is how paths below it are walked (beneath.h).
  static Result<Destination> Open(std::string_view target_dir,
                                  PathWalk walk = PathWalk::kernel_when_possible);

  Destination(Destination&&) noexcept;
  Destination& operator=(Destination&&) noexcept;
  ~Destination();

  // Compares the manifest with the directory in one walk and says what to download, delete
  // and create. Leftover temporary files are removed on the way. Fails only for a manifest
  // directory path that is unsafe or escapes the destination.
  Result<protocol::SyncPlanResponse> Plan(const protocol::ManifestMessage& manifest,
                                          bool allow_delete);
  // The same in two steps, so that the walk can run while the manifest is still on its way:
  // Walk() lists the destination (and removes leftover temporary files), Plan() compares.
  LocalTree Walk();
  Result<protocol::SyncPlanResponse> Plan(const protocol::PackedManifest& manifest,
                                          const LocalTree& tree, bool allow_delete);

  // Removes the temporary files that sessions which never ended (a killed host) left anywhere
  // below the destination: regular files of the temporary family only, each reached without
  // following a link; directories, links and every other name stay. Ends early once `stop` is
  // requested. Returns how many files went.
  std::int64_t RemoveStaleTempFiles(std::stop_token stop);

  // Removes the plan's files, then its directories (deepest first as planned); nothing
  // recursively. Entries that are unsafe, links, missing or not removable are skipped.
  DeletionCounts ApplyDeletions(const protocol::SyncPlanResponse& plan);

  // Creates each listed directory with its missing parents, stopping at the first failure.
  Result<void> CreateDirectories(const std::vector<std::string>& dirs);

  // Writes the file's `content` (the header's size bytes) to a temporary file beside the target
  // while hashing it, and renames the file into place only when the digest equals header.hash.
  // A file refused before its content, or whose writing fails, leaves the rest of the content
  // unread: the caller drains it. The error text is meant for the client's negative
  // acknowledgement.
  Result<void> ReceiveFile(const protocol::FileHeaderMessage& header, FileContent& content);

 private:
  Destination(UniqueFd root, PathWalk walk);

  // The handle of directory `rel` below the destination, from the one-entry cache if it is the
  // directory last used.
  Result<int> DirHandle(std::string_view rel, bool create);
  // Drops cached handles of directories below the destination after something was removed.
  void ForgetDirHandles();
  // Removes a file or empty directory named by a plan; false when skipped or failed.
  bool RemoveEntry(std::string_view rel);
  ContentPipeline& Pipeline();
  // The digest of the local file `rel`, reached without links.
  Result<std::string> DigestOf(std::string_view rel);

  UniqueFd root_;
  PathWalk walk_;
  std::string cached_dir_;
  UniqueFd cached_dir_fd_;
  std::unique_ptr<ContentPipeline> pipeline_;
  std::unique_ptr<protocol::SHA256> sha_;
};

}  // namespace velmora::syncengine
