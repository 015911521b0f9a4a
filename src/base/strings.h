// Small text helpers shared by the modules.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// A text in double quotes with backslash escapes for quotes, backslashes, control characters
// and bytes that are not valid UTF-8, as the host's error and status texts show names.
std::string quote(std::string_view text);

// True when every byte of `text` belongs to a well-formed UTF-8 sequence (no overlong forms,
// surrogates or code points above U+10FFFF).
bool isValidUtf8(std::string_view text);

// `text` without leading and trailing white space (space, tab, CR, LF, VT, FF).
std::string_view trimSpace(std::string_view text);

// ASCII upper case; other bytes unchanged.
std::string toUpperAscii(std::string_view text);

// Equal without regard to ASCII letter case.
bool equalFoldAscii(std::string_view a, std::string_view b);

}  // namespace velmora
