#include "base/strings.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

namespace velmora {
namespace {

bool InRange(unsigned char c, unsigned char low, unsigned char high) {
  return c >= low && c <= high;
}

}  // namespace

std::size_t UTF8SequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  // The allowed range of the second byte depends on the lead byte; it is what rules out overlong
  // forms, UTF-16 surrogates and code points beyond U+10FFFF.
  std::size_t length = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  if (InRange(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (InRange(lead, 0xE0, 0xEF)) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (InRange(lead, 0xF0, 0xF4)) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || !InRange(byte(1), second_low, second_high)) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!InRange(byte(i), 0x80, 0xBF)) return 0;
  }
  return length;
}

void AppendHex(std::string& out, std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
}

namespace {

void AppendByteEscape(std::string& out, char c) {
  const auto byte = static_cast<unsigned char>(c);
  out += "\\x";
  AppendHex(out, std::span(&byte, 1));
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  while (!text.empty()) {
    const char c = text[0];
    const std::size_t len = UTF8SequenceLength(text);
    if (len == 0) {
      AppendByteEscape(out, c);
      text.remove_prefix(1);
      continue;
    }
    if (len > 1) {
      out.append(text.substr(0, len));
      text.remove_prefix(len);
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          AppendByteEscape(out, c);
        } else {
          out.push_back(c);
        }
    }
    text.remove_prefix(1);
  }
  out.push_back('"');
  return out;
}

bool IsValidUTF8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t len = UTF8SequenceLength(text);
    if (len == 0) return false;
    text.remove_prefix(len);
  }
  return true;
}

namespace {

// One character decoded from the front of a UTF-8 text; `length` is 0 when the text does not
// start with a well-formed sequence.
struct DecodedCharacter {
  std::size_t length = 0;
  char32_t code_point = 0;
};

DecodedCharacter DecodeFirst(std::string_view text) {
  const std::size_t length = UTF8SequenceLength(text);
  if (length == 0) return {};
  constexpr unsigned char kLeadBits[] = {0x7F, 0x1F, 0x0F, 0x07};
  char32_t code_point = static_cast<unsigned char>(text[0]) & kLeadBits[length - 1];
  for (std::size_t i = 1; i < length; ++i) {
    code_point = (code_point << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  }
  return {length, code_point};
}

void AppendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The characters with the Unicode White_Space property, NEL and the no-break spaces included:
// keys and paths pasted from mail, chat or word processors carry them at their ends.
bool IsWhiteSpace(char32_t cp) {
  switch (cp) {
    case U' ':
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Byte length of the white-space character that ends `s`, or 0. White space is at most three
// bytes long, and a suffix that decodes as one whole sequence is the last character.
std::size_t WhiteSpaceLengthAtBack(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    const DecodedCharacter last = DecodeFirst(s.substr(s.size() - len));
    if (last.length == len) return IsWhiteSpace(last.code_point) ? len : 0;
  }
  return 0;
}

std::size_t WhiteSpaceLengthAtFront(std::string_view s) {
  const DecodedCharacter first = DecodeFirst(s);
  return first.length > 0 && IsWhiteSpace(first.code_point) ? first.length : 0;
}

// Upper case of one character by the Unicode simple case mapping. The C.UTF-8 locale is built
// into the C library and is used through its own handle, so the process locale stays untouched.
char32_t UpperCase(char32_t cp) {
  if (cp < 0x80) return (cp >= U'a' && cp <= U'z') ? cp - U'a' + U'A' : cp;
  static const locale_t kUnicodeLocale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (kUnicodeLocale == locale_t{}) return cp;
  return static_cast<char32_t>(::towupper_l(static_cast<wint_t>(cp), kUnicodeLocale));
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  while (const std::size_t len = WhiteSpaceLengthAtFront(text)) text.remove_prefix(len);
  while (const std::size_t len = WhiteSpaceLengthAtBack(text)) text.remove_suffix(len);
  return text;
}

std::string ToUpperAscii(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return out;
}

std::string ToUpperUnicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const DecodedCharacter next = DecodeFirst(text);
    if (next.length == 0) {
      out.push_back(text[0]);
      text.remove_prefix(1);
      continue;
    }
    AppendUTF8(out, UpperCase(next.code_point));
    text.remove_prefix(next.length);
  }
  return out;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ToUpperAscii(a) == ToUpperAscii(b);
}

}  // namespace velmora
