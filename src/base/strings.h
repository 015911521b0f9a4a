// Small text helpers shared by the modules.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace velmora {

// A text in double quotes with backslash escapes for quotes, backslashes, control characters
// and bytes that are not valid UTF-8, as the host's error and status texts show names.
std::string Quote(std::string_view text);

// The length of the well-formed UTF-8 sequence that starts `text`, or 0 when the first byte does
// not begin one (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut short).
std::size_t UTF8SequenceLength(std::string_view text);

// True when every byte of `text` belongs to a well-formed UTF-8 sequence.
bool IsValidUTF8(std::string_view text);

// Appends two lower-case hexadecimal digits per byte, the form of every digest the host shows
// or compares.
void AppendHex(std::string& out, std::span<const unsigned char> bytes);

// `text` without leading and trailing white space: the characters with the Unicode White_Space
// property (ASCII space, tab, CR, LF, VT, FF, and NEL, the no-break spaces, the typographic
// spaces, the line and paragraph separators, the ideographic space).
std::string_view TrimSpace(std::string_view text);

// ASCII upper case; other bytes unchanged.
std::string ToUpperAscii(std::string_view text);

// Upper case of every UTF-8 character by the Unicode simple case mapping; bytes that are not
// valid UTF-8 are kept as they are, so different invalid texts stay different.
std::string ToUpperUnicode(std::string_view text);

// Equal without regard to ASCII letter case.
bool EqualFoldAscii(std::string_view a, std::string_view b);

}  // namespace velmora
