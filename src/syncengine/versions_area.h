// The versions area of a destination: where a folder that keeps versions puts the files that a
// sync replaced or deleted, and the names inside it.
//
// The area is one directory at the top of the destination, under a reserved name. Below it, a
// kept file sits under its own relative path, as a directory of its versions, each named by the
// time of the change (UTC) that displaced it:
//
//   .velmora-versions/docs/report.txt/20240501T123000Z
//   .velmora-versions/docs/report.txt/20240501T123000Z-2    (a second change in that second)
//
// so that no name grows longer than the file's own, and the time is never mistaken for part of
// a name. The area is never planned, compared or deleted by a sync, and no client path reaches
// into it.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmora::syncengine {

inline constexpr std::string_view kVersionsDirName = ".velmora-versions";

// True when `name` is the area's name, letter case aside: on a file system that ignores case
// (or folds "ſ" into "s") any such spelling opens the area.
bool IsVersionsDirName(std::string_view name);

// True when the normalised wire path `rel` is the area or lies inside it.
bool IsInVersionsArea(std::string_view rel);

// The refusal of a client path inside the area:
// "path is reserved for the versions the host keeps: {rel}" (`rel` quoted).
Error ReservedPathError(std::string_view rel);

// When a version was made: the second of the change (Unix time, UTC) and, for several changes
// of one file in the same second, their order (1, 2, ...).
struct VersionStamp {
  std::int64_t time = 0;
  int sequence = 1;
  auto operator<=>(const VersionStamp&) const = default;
};

// "20240501T123000Z", with "-2", "-3", ... for later sequences.
std::string FormatStamp(VersionStamp stamp);
// The stamp a version's name holds, or nothing for a name that is not one.
std::optional<VersionStamp> ParseStamp(std::string_view name);

// One kept version of a file.
struct KeptVersion {
  std::string path;  // the file's wire path
  VersionStamp stamp;
  std::int64_t size = 0;
  std::int64_t mod_time_ns = 0;  // the file's own modification time, kept with it
};

// Which of one file's versions (sorted by stamp) to restore: without `at`, the newest; with it,
// the file as it stood at that moment, that is the oldest version displaced at or after `at`
// (Unix seconds). Nothing when no version qualifies.
const KeptVersion* SelectVersion(std::span<const KeptVersion> versions,
                                 std::optional<std::int64_t> at);

}  // namespace velmora::syncengine
