// Replacing a whole file so that a crash, a full disk or a failed write never leaves it half
// written: the new content goes to a temporary file beside it, is flushed to disk, and is
// renamed over the old file.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "config/file_identity.h"

namespace velmora::config {

// The temporary file's name: the target's name with this appended. A leftover of a crash is
// removed by the next write.
inline constexpr std::string_view kTempSuffix = ".tmp";

// Gives `path` the content `bytes`. An existing file keeps its permission bits; a new one gets
// `new_file_mode`. A symbolic link at `path` is followed, so the file it points to is replaced.
// On failure the old file is untouched and no temporary file is left.
Result<void> ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                   mode_t new_file_mode);

// What a replacement that is bound to the file it expects did.
struct GuardedReplacement {
  // False when `path` held another file than the expected one (or had none where one was
  // expected): that file was left in place and nothing of the new content is there.
  bool replaced = false;
  FileIdentity written{};  // the new file, when it replaced the old one
};

// Like ReplaceFileAtomically, but only while `path` still holds the file `expected` names (none:
// no file), so that a file put there by somebody who does not take the configuration's lock (an
// editor saving by hand writes a new file and renames it over the old one) is never overwritten.
// The identity is checked right before the new file goes in, and then on the file the swap took
// out, which is put back when it is not the expected one (SwapInIfUnchanged).
Result<GuardedReplacement> ReplaceFileIfUnchanged(const std::filesystem::path& path,
                                                  std::string_view bytes, mode_t new_file_mode,
                                                  const std::optional<FileIdentity>& expected);

// The last step of ReplaceFileIfUnchanged, for the finished file `temp` (whose identity is
// `written`) beside `target`. Returns whether it is now in place of the expected file; `temp`
// is gone either way.
//
// rename(2) cannot check what it replaces, so the file is swapped in with an exchange of the two
// names (renameat2 RENAME_EXCHANGE), which leaves the file it took out at `temp` to be examined:
// another than the expected one arrived in the instant before the swap, and is swapped back.
// Should yet another arrive between the two swaps, that last one stays. Where there was no file,
// RENAME_NOREPLACE refuses to replace one that appeared. A file system without these falls back
// to rename(2), and a file that arrives in the instant after the caller's check is then lost.
Result<bool> SwapInIfUnchanged(const std::filesystem::path& temp,
                               const std::filesystem::path& target,
                               const std::optional<FileIdentity>& expected,
                               const FileIdentity& written);

}  // namespace velmora::config
