// Telling whether a file is still the one a program read: a writer compares the identity of the
// configuration file with the one it saw last to notice that somebody else wrote it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace velmora::config {

// What changes whenever the file is written by anybody: a replacement by rename gives a new
// inode, a write in place a new size or modification time.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityFromStat(const struct stat& st);

// The identity of the file at `path` (links followed; an empty path means the default
// configuration file), or nothing when there is no file to examine.
std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path);

}  // namespace velmora::config
