// Times as a user types them for velmora-folders, and as it shows them: local time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::folders {

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS" (a "T" may stand for the blank), in
// local time, as Unix seconds; nothing for any other text or a date that does not exist.
std::optional<std::int64_t> ParseLocalTime(std::string_view text);

// Unix seconds as "YYYY-MM-DD HH:MM:SS", local time.
std::string FormatLocalTime(std::int64_t unix_seconds);

}  // namespace velmora::folders
