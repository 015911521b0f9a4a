/*
 * Lists the kept versions of a folder's files and puts them back, in place or into another
 * directory. Both commands go the same way: find the folder by its key in the configuration, turn
 * the typed path into one relative to the folder, open the target folder, then ask it for
 * versions. Restoring also locks the folder before it chooses, and flushes what it wrote before it
 * reports success. An empty relative path stands for the whole folder throughout.
 */
#include "versions_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "base/directories.h"
#include "base/strings.h"
#include "config/host_config.h"
#include "local_time.h"
#include "protocol/paths.h"
#include "syncengine/destination.h"

namespace velmora::folders {
namespace {

using syncengine::KeptVersion;

// Returns a copy, as the entry found points into the loaded configuration, which ends with this
// function. operands[0] exists because ParseOptions() requires a key for both commands.
Result<config::FolderEntry> FindFolder(const FoldersOptions& options) {
  auto loaded = config::LoadHostConfig(options.config_path);
  if (!loaded) return Fail(std::move(loaded.error()));
  const config::FolderEntry* folder = loaded->config.FindFolder(options.operands[0]);
  if (folder == nullptr) return Fail(NoSuchKey(options.operands[0]));
  return *folder;
}

// PATH as the user typed it, as a path inside the folder: relative to it, or absolute below its
// target folder; "" for the whole folder.
Result<std::string> PathInFolder(const config::FolderEntry& folder, std::string_view typed) {
  namespace fs = std::filesystem;
  std::string relative(typed);
  if (typed.starts_with('/')) {
    // Works on the text alone, without following symbolic links. With the target /srv/p,
    // "/srv/p/docs/../a.txt" becomes "a.txt", "/srv/p" becomes "." and "/srv/other" becomes
    // "../other", which is refused.
    const fs::path inside = fs::path(typed).lexically_normal().lexically_relative(
        fs::path(folder.target_folder).lexically_normal());
    if (inside.empty() || *inside.begin() == "..") {
      return Fail("{} is not inside the folder's target {}.", Quote(typed),
                  Quote(folder.target_folder));
    }
    relative = inside.native();
  }
  std::string normalized = protocol::NormalizePath(relative);
  if (normalized == ".") return std::string();
  if (auto checked = protocol::CheckRelativePath(relative); !checked) {
    return Fail("{} is not a path inside the folder.", Quote(typed));
  }
  // Tests the normalized path, so that another spelling of the same place is caught as well.
  if (syncengine::IsInVersionsArea(normalized)) {
    return Fail("{} lies in the versions area itself; name the file as it was in the folder.",
                Quote(typed));
  }
  return normalized;
}

Result<syncengine::Destination> OpenFolder(const config::FolderEntry& folder) {
  auto destination = syncengine::Destination::Open(folder.target_folder);
  if (!destination) {
    return FailWrap(std::move(destination.error()), "Could not open the target folder {}",
                    Quote(folder.target_folder));
  }
  return destination;
}

std::string Describe(const KeptVersion& version) {
  return fmt::format("{} (replaced or deleted {})", version.path,
                     FormatLocalTime(version.stamp.time));
}

// `path` of a version as it goes below --to: the named file or directory lands in DIR under its
// own name, as a copy into DIR would put it.
std::string BelowTarget(std::string_view named, const std::string& path) {
  // For the named "docs/img", the version "docs/img/a.png" goes to "img/a.png". With no slash in
  // the name, or for the whole folder, the path is kept entire. The cut relies on each version's
  // path starting with `named`.
  const std::size_t slash = named.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

Result<void> ListKeptVersions(const FoldersOptions& options, const Console& console) {
  auto folder = FindFolder(options);
  if (!folder) return Fail(std::move(folder.error()));
  std::string path;
  if (options.operands.size() > 1) {
    auto inside = PathInFolder(*folder, options.operands[1]);
    if (!inside) return Fail(std::move(inside.error()));
    path = std::move(*inside);
  }
  auto destination = OpenFolder(*folder);
  if (!destination) return Fail(std::move(destination.error()));
  const std::vector<KeptVersion> versions = destination->ListVersions(path);
  if (versions.empty()) {
    fmt::print(console.out, "No versions are kept of {}.\n",
               path.empty() ? Quote(folder->name) : Quote(path));
    return {};
  }
  // Starts at the length of "Path", so the heading fits over shorter names. The 19 below is the
  // length of a formatted time.
  std::size_t path_width = 4;
  for (const KeptVersion& v : versions) path_width = std::max(path_width, v.path.size());
  fmt::print(console.out, "{:<{}}  {:<19}  {}\n", "Path", path_width, "Replaced or deleted",
             "Size");
  for (const KeptVersion& v : versions) {
    fmt::print(console.out, "{:<{}}  {}  {}\n", v.path, path_width,
               FormatLocalTime(v.stamp.time), v.size);
  }
  return {};
}

Result<void> RestoreKeptVersions(const FoldersOptions& options, const Console& console) {
  auto folder = FindFolder(options);
  if (!folder) return Fail(std::move(folder.error()));
  auto path = PathInFolder(*folder, options.operands[1]);
  if (!path) return Fail(std::move(path.error()));
  auto destination = OpenFolder(*folder);
  if (!destination) return Fail(std::move(destination.error()));
  // Taken before the versions are chosen, so that the choice is not made while a sync is changing
  // the folder. Listing takes no lock.
  if (!destination->Lock()) {
    return Fail("The host is syncing this folder right now; try again when it has finished.");
  }
  const std::string shown = path->empty() ? Quote(folder->name) : Quote(*path);
  const std::vector<KeptVersion> chosen = destination->ChooseVersions(*path, options.at);
  if (chosen.empty()) {
    // Tells two empty results apart. If the only version was replaced at 11:00 and --at says
    // 12:00, the file in the folder is already the one of that time.
    if (options.at && !destination->ListVersions(*path).empty()) {
      return Fail("Nothing of {} was replaced or deleted from {} on: it stands as it did then.",
                  shown, FormatLocalTime(*options.at));
    }
    return Fail("No versions are kept of {}.", shown);
  }

  // Set only with --to; from here on it decides between copying out and restoring in place. The
  // directory is created after the choice, so a request that finds nothing leaves no empty
  // directory behind.
  std::optional<syncengine::Destination> elsewhere;
  if (options.to) {
    if (auto made = CreateDirectories(*options.to); !made) {
      return FailWrap(std::move(made.error()), "Could not create {}", Quote(*options.to));
    }
    auto opened = syncengine::Destination::Open(*options.to);
    if (!opened) return FailWrap(std::move(opened.error()), "Could not open {}", Quote(*options.to));
    elsewhere.emplace(std::move(*opened));
  }
  std::size_t failed = 0;
  for (const KeptVersion& version : chosen) {
    const std::string below = elsewhere ? BelowTarget(*path, version.path) : version.path;
    const auto done = elsewhere ? destination->CopyVersion(version, *elsewhere, below)
                                : destination->RestoreVersion(version);
    // One failure does not stop the rest; it is shown at once and counted for the result.
    if (!done) {
      ++failed;
      fmt::print(console.err, "Not restored: {}: {}\n", Describe(version), done.error());
    } else if (elsewhere) {
      fmt::print(console.out, "Copied {} to {}\n", Describe(version),
                 (std::filesystem::path(*options.to) / below).string());
    } else {
      fmt::print(console.out, "Restored {}\n", Describe(version));
    }
  }
  // Flushes the side that was written to, even after failures, for the versions that did get
  // through. If the flush fails, its error is returned instead of the count.
  if (auto flushed = (elsewhere ? *elsewhere : *destination).Flush(); !flushed) {
    return FailWrap(std::move(flushed.error()), "The restored files may not be on disk yet");
  }
  // A partial success is still a failure to the caller: 1 of 3 not restored gives an error, though
  // the other two stay restored.
  if (failed > 0) return Fail("{} of {} versions were not restored.", failed, chosen.size());
  if (!elsewhere) {
    fmt::print(console.out,
               "What stood in their place is kept as a version. The next sync from the client "
               "makes the folder follow the client again.\n");
  }
  return {};
}

}  // namespace velmora::folders
