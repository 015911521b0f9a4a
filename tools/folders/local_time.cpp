#include "local_time.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>

namespace velmora::folders {
namespace {

// The number in `text` at [at, at + width), all digits; -1 otherwise.
int Field(std::string_view text, std::size_t at, std::size_t width) {
  if (at + width > text.size()) return -1;
  int value = 0;
  for (const char c : text.substr(at, width)) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::optional<std::int64_t> ParseLocalTime(std::string_view text) {
  // YYYY-MM-DD, then optionally [ T]HH:MM, then optionally :SS.
  if (text.size() != 10 && text.size() != 16 && text.size() != 19) return std::nullopt;
  if (text[4] != '-' || text[7] != '-') return std::nullopt;
  std::tm local{};
  local.tm_year = Field(text, 0, 4) - 1900;
  local.tm_mon = Field(text, 5, 2) - 1;
  local.tm_mday = Field(text, 8, 2);
  if (text.size() > 10) {
    if ((text[10] != ' ' && text[10] != 'T') || text[13] != ':') return std::nullopt;
    local.tm_hour = Field(text, 11, 2);
    local.tm_min = Field(text, 14, 2);
  }
  if (text.size() > 16) {
    if (text[16] != ':') return std::nullopt;
    local.tm_sec = Field(text, 17, 2);
  }
  const std::tm asked = local;
  if (asked.tm_year < -1899 || asked.tm_mon < 0 || asked.tm_mday < 0 || asked.tm_hour < 0 ||
      asked.tm_min < 0 || asked.tm_sec < 0) {
    return std::nullopt;
  }
  local.tm_isdst = -1;  // whatever daylight saving time says for that day
  const std::time_t seconds = std::mktime(&local);
  // mktime() moves a 31 April on to 1 May; only a time it leaves as typed exists. (An hour that
  // a change to summer time skips does not exist either.)
  if (seconds == -1 || local.tm_year != asked.tm_year || local.tm_mon != asked.tm_mon ||
      local.tm_mday != asked.tm_mday || local.tm_hour != asked.tm_hour ||
      local.tm_min != asked.tm_min || local.tm_sec != asked.tm_sec) {
    return std::nullopt;
  }
  return seconds;
}

std::string FormatLocalTime(std::int64_t unix_seconds) {
  return fmt::format("{:%Y-%m-%d %H:%M:%S}", fmt::localtime(static_cast<std::time_t>(unix_seconds)));
}

}  // namespace velmora::folders
