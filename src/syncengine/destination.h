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
// Durability: a file is renamed into place as soon as it is verified, without waiting for the
// disk, so that it appears whole or not at all while the system runs. Flush(), which the session
// calls before its summary, then writes the destination's file system out at once (syncfs):
// every file the summary reports as received, and every rename (into place and into the versions
// area), is on disk before the client hears that the sync is done. A power cut before that
// loses at most files of the unfinished session, never the old copy of a file, and the next
// sync sends them again. One write-out for the session costs far less than one flush per file
// (10,000 small files: under half a second against about a minute, see bench/README.md), and
// ContentPipeline starts a large file on its way to the disk while it still arrives. A file
// system mounted inside the destination is not part of the write-out.
//
// Versions (see versions_area.h): with KeepVersions(true), a file that a sync replaces or
// deletes is moved into the versions area by a rename on the same file system, never copied,
// and a client path into the area is refused like one that escapes the destination.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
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
#include "protocol/packed_manifest.h"
#include "syncengine/beneath.h"
#include "syncengine/content_pipeline.h"
#include "syncengine/content_stream.h"
#include "syncengine/temp_name.h"
#include "syncengine/versions_area.h"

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

// Room on a destination's file system.
struct DiskSpace {
  std::uint64_t available = 0;  // bytes the host's user may still write
  std::uint64_t total = 0;      // the file system's size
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

  // Writes out to disk everything written so far: the files' contents and the directory
  // entries of every rename (the whole file system of the destination, in one call).
  Result<void> Flush();

  // The room left on the destination's file system.
  Result<DiskSpace> Space() const;

  // Keeps a session and a restore by another process (velmora-folders) from changing the folder
  // at once: an exclusive lock on the destination for as long as this object lives. Fails with
  // EWOULDBLOCK, without waiting, when somebody else holds it; on a file system without locks
  // it succeeds without one.
  Result<void> Lock();
  void Unlock() { lock_.Reset(); }

  // With `keep`, a file that ReceiveFile replaces or ApplyDeletions removes goes into the
  // versions area, stamped with the time of the change, instead of being lost. A file that
  // cannot be kept is then neither replaced nor removed. Off until set.
  void KeepVersions(bool keep) { keep_versions_ = keep; }

  // Every version kept of `path` (a wire path; "" for the whole folder) and of the files below
  // it, by path and then stamp. Nothing in the area is reached through a link.
  std::vector<KeptVersion> ListVersions(std::string_view path);
  // Of those, per file, the one SelectVersion picks (the newest without `at`).
  std::vector<KeptVersion> ChooseVersions(std::string_view path, std::optional<std::int64_t> at);
  // Moves `version` back to its place. A regular file that stands there is kept as a version
  // first; anything else there is left alone and the version stays where it is.
  Result<void> RestoreVersion(const KeptVersion& version);
  // Copies `version` to `rel` (a wire path) inside `to`, with its modification time; nothing
  // that stands at `rel` already is replaced. The version stays in the area.
  Result<void> CopyVersion(const KeptVersion& version, Destination& to, std::string_view rel);
  // Removes the versions displaced before `cutoff` (Unix seconds) and the directories of the
  // area that this leaves empty; never follows a link. Returns how many versions went.
  std::int64_t RemoveVersionsBefore(std::int64_t cutoff);

 private:
  Destination(UniqueFd root, PathWalk walk);

  // A file put into the versions area, and how to take that back.
  struct KeptEntry {
    UniqueFd area_dir;   // the directory of the file's versions
    std::string stamp;   // the version's name there
    bool linked = true;  // a second name of the file, which still stands in its place
  };
  // Keeps the regular file `name` of the directory handle `dir` (wire path `rel`) as a version
  // stamped now: by a second name when `link` (so that a rename can replace the file in one
  // step), else, and where the file system has no second names, by a rename.
  Result<KeptEntry> KeepVersion(int dir, const std::string& name, std::string_view rel, bool link);
  // Takes a KeepVersion back after the step it prepared failed.
  static void UndoKeep(const KeptEntry& kept, int dir, const std::string& name);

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
  // A readable handle of the destination, which holds the lock once Lock() took it; Flush()
  // writes out through it.
  UniqueFd lock_;
  bool keep_versions_ = false;
  std::string cached_dir_;
  UniqueFd cached_dir_fd_;
  std::unique_ptr<ContentPipeline> pipeline_;
  std::unique_ptr<protocol::SHA256> sha_;
};

}  // namespace velmora::syncengine
