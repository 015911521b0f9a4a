#include "json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace velmora::json {
namespace {

using namespace std::string_view_literals;

std::string EncodedString(std::string_view text) {
  std::string out;
  AppendString(out, text);
  return out;
}

TEST(JSONWriterTest, EscapesTexts) {
  struct Case {
    std::string_view input;
    std::string_view json;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain/path.txt", R"("plain/path.txt")"},
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"quote\" back\\slash", R"("quote\" back\\slash")"},
      {"tab\tnl\ncr\r", R"("tab\tnl\ncr\r")"},
      {"nul\0bel\x07"
       "esc\x1b"
       "del\x7f"sv,
       "\"nul\\u0000bel\\u0007esc\\u001bdel\x7f\""},
      {"\x1f", R"("\u001f")"},
      // Valid non-ASCII stays UTF-8, including 4-byte forms and the highest code point.
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
       "\"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF\""},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodedString(c.input), c.json) << c.input;
}

// Linux file names can be any bytes; each byte that is not part of valid UTF-8 becomes U+FFFD
// and the output is still valid JSON.
TEST(JSONWriterTest, ReplacesEachInvalidUTF8Byte) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string_view input;
    std::string expected_content;
  };
  const Case cases[] = {
      {"\xFF", fffd},
      {"a\x80z", "a" + fffd + "z"},                     // stray continuation byte
      {"\xC0\xAF", fffd + fffd},                        // overlong '/'
      {"\xE0\x80\xAF", fffd + fffd + fffd},             // overlong 3-byte form
      {"\xED\xA0\x80", fffd + fffd + fffd},             // UTF-16 surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
      {"\xF5\x80", fffd + fffd},                        // lead byte never valid
      {"\xE2\x82", fffd + fffd},                        // cut short at the end
      {"\xE2\x82z", fffd + fffd + "z"},                 // cut short before ASCII
      {"\xC3\xA9\xC3", "\xC3\xA9" + fffd},              // valid, then a cut lead
      {"<\xFF>", "\\u003c" + fffd + "\\u003e"},
  };
  for (const auto& c : cases) {
    const std::string out = EncodedString(c.input);
    EXPECT_EQ(out, "\"" + c.expected_content + "\"");
    EXPECT_TRUE(nlohmann::json::accept(out)) << out;
  }
}

TEST(JSONWriterTest, WritesNumbersInShortestExactForm) {
  struct Case {
    double value;
    std::string_view json;
  };
  const Case cases[] = {
      {0, "0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {12.345678901234567, "12.345678901234567"},
      {3, "3"},
      {1e21, "1e+21"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendNumber(out, c.value);
    EXPECT_EQ(out, c.json);
    if (std::isfinite(c.value)) {
      EXPECT_EQ(std::stod(out), c.value);
    }
  }

  std::string ints;
  AppendInteger(ints, std::numeric_limits<std::int64_t>::min());
  ints.push_back(' ');
  AppendInteger(ints, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(ints, "-9223372036854775808 9223372036854775807");
}

}  // namespace
}  // namespace velmora::json
