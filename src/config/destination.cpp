/*
 * Creates destination directories and judges paths proposed for new ones. PrepareDestination asks
 * MakesDestination whether the moment calls for a directory, then creates it. CheckNewDestination
 * only examines the file system and words its refusal for the user, so creation can still fail
 * after a path has passed.
 */
#include "config/destination.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "base/directories.h"
#include <fmt/format.h>

#include "base/strings.h"

namespace velmora::config {
namespace {

constexpr std::string_view kInvalidTitle = "Invalid Folder";

Refusal Unusable(std::string_view path, int err) {
  return Refusal{std::string(kInvalidTitle),
                 fmt::format("The destination folder {} cannot be used: {}.", Quote(path),
                             Error::FromErrno(err).Text())};
}

}  // namespace

bool MakesDestination(DestinationMoment moment, bool auto_create_folder) {
  switch (moment) {
    case DestinationMoment::registration:
      return auto_create_folder;
    case DestinationMoment::admission:
    case DestinationMoment::edit:
      return true;
  }
  return false;
}

Result<void> PrepareDestination(std::string_view target_folder, DestinationMoment moment,
                                bool auto_create_folder) {
  // Skipping counts as success, so the caller cannot tell it from a directory made.
  if (target_folder.empty() || !MakesDestination(moment, auto_create_folder)) return {};
  // A system call would stop at the null character and act on a shorter path than the one given.
  if (target_folder.find('\0') != std::string_view::npos) return Fail(Error::FromErrno(EINVAL));
  return CreateDirectories(std::string(target_folder));
}

std::optional<Refusal> CheckNewDestination(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return Unusable(path, EINVAL);
  if (!path.starts_with('/')) {
    return Refusal{std::string(kInvalidTitle),
                   fmt::format("The destination folder {} is not an absolute path. Please give "
                               "the whole path, starting with /.",
                               Quote(path))};
  }
  // The path itself, else the nearest directory above it that exists, which must let this
  // user make entries in it.
  std::filesystem::path existing(path);
  bool is_target = true;
  // With only /data present, /data/a/b fails twice with ENOENT, then /data must be writable and
  // searchable. The target itself, if it exists, need only be a directory.
  for (;;) {
    struct stat st {};
    if (::stat(existing.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return Unusable(path, ENOTDIR);
      if (is_target) return std::nullopt;
      if (::access(existing.c_str(), W_OK | X_OK) != 0) return Unusable(path, errno);
      return std::nullopt;
    }
    // Only a missing entry sends the walk upwards. A regular file in the middle of the path gives
    // ENOTDIR and ends it here.
    if (errno != ENOENT) return Unusable(path, errno);
    const std::filesystem::path parent = existing.parent_path();
    // The root is its own parent, which ends the walk.
    if (parent == existing) return Unusable(path, ENOENT);
    existing = parent;
    is_target = false;
  }
}

}  // namespace velmora::config
