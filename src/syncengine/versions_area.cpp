/*
 * Names kept versions and picks among them. FormatStamp and ParseStamp are inverses: the parser
 * ends by formatting its own result and comparing, so one stamp has one accepted spelling. The
 * path checks fold the first path element and compare it with the reserved name, and they expect a
 * path that is already normalised. The functions touch no files and share nothing but one cached
 * folded name.
 */
#include "syncengine/versions_area.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "base/strings.h"

namespace velmora::syncengine {
namespace {

constexpr std::string_view kStampShape = "00000000T000000Z";

// Digits of `text` as a number; nothing unless it is one to nine digits.
std::optional<int> Digits(std::string_view text) {
  // Nine digits reach 999,999,999 at most, which fits a 32-bit int, so the sum below cannot
  // overflow.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

bool IsVersionsDirName(std::string_view name) {
  static const std::string kFolded = ToUpperUnicode(kVersionsDirName);
  // Every spelling starts with the one dot, which no other character folds into.
  return name.starts_with('.') && ToUpperUnicode(name) == kFolded;
}

bool IsInVersionsArea(std::string_view rel) {
  // Without a slash find() gives npos and substr() takes the whole path, so the bare area name
  // matches too.
  return IsVersionsDirName(rel.substr(0, rel.find('/')));
}

Error ReservedPathError(std::string_view rel) {
  return Error(fmt::format("path is reserved for the versions the host keeps: {}", Quote(rel)));
}

std::string FormatStamp(VersionStamp stamp) {
  const std::time_t seconds = stamp.time;
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  std::string text = fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", utc.tm_year + 1900,
                                 utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  if (stamp.sequence > 1) text += fmt::format("-{}", stamp.sequence);
  return text;
}

std::optional<VersionStamp> ParseStamp(std::string_view name) {
  if (name.size() < kStampShape.size() || name[8] != 'T' || name[15] != 'Z') return std::nullopt;
  const auto year = Digits(name.substr(0, 4));
  const auto month = Digits(name.substr(4, 2));
  const auto day = Digits(name.substr(6, 2));
  const auto hour = Digits(name.substr(9, 2));
  const auto minute = Digits(name.substr(11, 2));
  const auto second = Digits(name.substr(13, 2));
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  VersionStamp stamp;
  const std::string_view rest = name.substr(kStampShape.size());
  if (!rest.empty()) {
    const auto sequence = rest.front() == '-' ? Digits(rest.substr(1)) : std::nullopt;
    // rest[1] exists here because Digits() refuses an empty string. "-1" and "-02" are turned down
    // since FormatStamp() writes neither.
    if (!sequence || *sequence < 2 || rest[1] == '0') return std::nullopt;
    stamp.sequence = *sequence;
  }
  std::tm utc{};
  utc.tm_year = *year - 1900;
  utc.tm_mon = *month - 1;
  utc.tm_mday = *day;
  utc.tm_hour = *hour;
  utc.tm_min = *minute;
  utc.tm_sec = *second;
  stamp.time = ::timegm(&utc);
  // timegm() moves a 31 April on to 1 May: only a name that it leaves as it was is a stamp.
  if (FormatStamp({stamp.time, 1}) != name.substr(0, kStampShape.size())) return std::nullopt;
  return stamp;
}

const KeptVersion* SelectVersion(std::span<const KeptVersion> versions,
                                 std::optional<std::int64_t> at) {
  if (versions.empty()) return nullptr;
  // The result points into the caller's storage and lasts no longer than that.
  if (!at) return &versions.back();
  // The search relies on ascending order: with stamps 100, 200, 200-2 and 300, an `at` of 200
  // gives the first of second 200, whose content stood before both changes.
  const auto found = std::ranges::find_if(
      versions, [&](const KeptVersion& version) { return version.stamp.time >= *at; });
  return found == versions.end() ? nullptr : &*found;
}

}  // namespace velmora::syncengine
