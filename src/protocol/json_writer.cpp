#include "protocol/json_writer.h"

#include <fmt/format.h>

#include <cmath>
#include <iterator>

namespace velmora::protocol::json {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

bool inRange(unsigned char c, unsigned char low, unsigned char high) {
  return c >= low && c <= high;
}

// The escape for an ASCII byte, or an empty view when it goes out as it is. `<`, `>` and `&` are
// escaped so that the text stays inert if a peer ever embeds it in HTML.
std::string_view asciiEscape(unsigned char c, char (&scratch)[6]) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '<':
    case '>':
    case '&':
      break;
    default:
      if (c >= 0x20) return {};
  }
  static constexpr char kHex[] = "0123456789abcdef";
  scratch[0] = '\\';
  scratch[1] = 'u';
  scratch[2] = '0';
  scratch[3] = '0';
  scratch[4] = kHex[c >> 4];
  scratch[5] = kHex[c & 0xF];
  return {scratch, 6};
}

}  // namespace

std::size_t validUtf8SequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  // The allowed range of the second byte depends on the lead byte; it is what rules out overlong
  // forms, UTF-16 surrogates and code points beyond U+10FFFF.
  std::size_t length = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  if (inRange(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (inRange(lead, 0xE0, 0xEF)) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (inRange(lead, 0xF0, 0xF4)) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || !inRange(byte(1), second_low, second_high)) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!inRange(byte(i), 0x80, 0xBF)) return 0;
  }
  return length;
}

void appendString(std::string& out, std::string_view text) {
  out.push_back('"');
  // Bytes that need no change are copied in runs, since most paths need none at all.
  std::size_t run_start = 0;
  std::size_t i = 0;
  const auto flushRun = [&] { out.append(text.substr(run_start, i - run_start)); };
  char scratch[6];
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      const std::string_view escape = asciiEscape(c, scratch);
      if (escape.empty()) {
        ++i;
        continue;
      }
      flushRun();
      out.append(escape);
      run_start = ++i;
      continue;
    }
    if (const std::size_t length = validUtf8SequenceLength(text.substr(i)); length > 0) {
      i += length;
      continue;
    }
    flushRun();
    out.append(kReplacementCharacter);
    run_start = ++i;
  }
  flushRun();
  out.push_back('"');
}

void appendInteger(std::string& out, std::int64_t value) {
  fmt::format_to(std::back_inserter(out), "{}", value);
}

void appendNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  // fmt's default form of a double is the shortest text that reads back to the same value.
  fmt::format_to(std::back_inserter(out), "{}", value);
}

void appendBool(std::string& out, bool value) {
  out.append(value ? "true" : "false");
}

}  // namespace velmora::protocol::json
