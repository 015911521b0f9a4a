// Keeping several writers of host-config.json from losing each other's changes.
//
// Every writer (the host, its manager window, velmora-folders) holds an exclusive advisory lock
// while it reads, changes and replaces the file. The lock is taken on a file beside it, since
// the configuration file itself is replaced by rename and a lock on it would be left behind on
// the old inode. A writer notices that somebody else wrote the file by comparing its identity
// with the one it saw last (file_identity.h).
#pragma once

#include <filesystem>

#include "base/error.h"
#include "base/unique_fd.h"

namespace velmora::config {

// "<config file>.lock", beside the configuration file.
std::filesystem::path LockPathFor(const std::filesystem::path& config_path);

// Holds the exclusive lock of one configuration file until destroyed.
class ConfigFileLock {
 public:
  // Waits for the lock of the configuration file at `config_path` (an empty path means the
  // default file in the working directory), creating the lock file and the directory when
  // needed. Error: "could not lock host config: {cause}".
  static Result<ConfigFileLock> Acquire(const std::filesystem::path& config_path);

 private:
  explicit ConfigFileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  // Closing the descriptor releases the lock.
  UniqueFd fd_;
};

}  // namespace velmora::config
