// Appends JSON scalars to a text in the form the host writes: texts with `<`, `>` and `&`
// escaped as \u003c, \u003e and \u0026 and other non-ASCII characters kept as UTF-8, numbers in
// their shortest exact form. Writing never fails: a byte that is not part of valid UTF-8 (file
// names on Linux may hold any bytes) is written as U+FFFD, and a number that JSON cannot hold
// (NaN, infinity) as null.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::protocol::json {

void appendString(std::string& out, std::string_view text);
void appendInteger(std::string& out, std::int64_t value);
void appendNumber(std::string& out, double value);
void appendBool(std::string& out, bool value);

}  // namespace velmora::protocol::json
