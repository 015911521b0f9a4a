#include "base/strings.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(Quote, EscapesLikeTheHostsTextsExpect) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"", R"("")"},
      {"Docs", R"("Docs")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\tnl\n", R"("tab\tnl\n")"},
      {"\x01\x7f", R"("\x01\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff", R"("bad\xff")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},  // overlong encoding of '/'
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out) << c.in;
}

TEST(Strings, TrimAndCaseFolding) {
  EXPECT_EQ(TrimSpace("  \t VMK-1 \r\n"), "VMK-1");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(ToUpperAscii("vmk-ab\xc3\xa9"), "VMK-AB\xc3\xa9");
  EXPECT_TRUE(EqualFoldAscii("Client_Name", "CLIENT_NAME"));
  EXPECT_FALSE(EqualFoldAscii("client_name", "client_nam"));
}

// Keys and paths are pasted from mail, chat and word processors, which add no-break and other
// Unicode spaces at the ends; characters that merely look blank, and broken bytes, stay.
TEST(Strings, TrimsUnicodeWhiteSpaceOnly) {
  const struct {
    std::string_view text;
    std::string_view trimmed;
  } cases[] = {
      {"VMK-1\u00a0", "VMK-1"},
      {"\u00a0\u3000 VMK-1\u2028\u202f\u0085", "VMK-1"},
      {"\u2000\u200a\u205f\u1680\u2029", ""},
      {"VMK\u00a01", "VMK\u00a01"},
      {"VMK-1\u200b", "VMK-1\u200b"},  // zero-width space is not white space
      {"VMK-1\xa0", "VMK-1\xa0"},      // a lone continuation byte is not a no-break space
      {"\xc2VMK-1\xe2\x80", "\xc2VMK-1\xe2\x80"},
      {"caf\u00e9 ", "caf\u00e9"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.text), c.trimmed) << Quote(c.text);
}

TEST(Strings, UpperCasesEveryCharacterAndKeepsBrokenBytes) {
  EXPECT_EQ(ToUpperUnicode("vmk-ab12"), "VMK-AB12");
  EXPECT_EQ(ToUpperUnicode("caf\u00e9 \u00e4\u0436"), "CAF\u00c9 \u00c4\u0416");
  EXPECT_EQ(ToUpperUnicode("a\xff z\xc3"), "A\xff Z\xc3");
}

TEST(Strings, UTF8Validity) {
  const struct {
    std::string_view text;
    bool valid;
  } cases[] = {
      {"", true},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", true},
      {"bad\xff", false},
      {"\xc0\xaf", false},          // overlong '/'
      {"\xed\xa0\x80", false},      // surrogate half
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"cut\xc3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUTF8(c.text), c.valid) << Quote(c.text);
}

TEST(Strings, UTF8SequenceLengthAtTheBoundsOfEachForm) {
  const struct {
    std::string_view text;
    std::size_t length;
  } cases[] = {
      {"", 0},
      {"a", 1},
      {"\x7f", 1},
      {"\xc2\x80", 2},          // lowest 2-byte form
      {"\xc1\xbf", 0},          // overlong 2-byte form
      {"\xe0\xa0\x80", 3},      // lowest 3-byte form
      {"\xe0\x9f\xbf", 0},      // overlong 3-byte form
      {"\xed\x9f\xbf", 3},      // just below the surrogates
      {"\xed\xa0\x80", 0},      // surrogate
      {"\xf0\x90\x80\x80", 4},  // lowest 4-byte form
      {"\xf4\x8f\xbf\xbf", 4},  // U+10FFFF
      {"\xf4\x90\x80\x80", 0},  // beyond U+10FFFF
      {"\xe2\x82", 0},          // cut short
      {"\xe2\x82z", 0},         // cut short before ASCII
      {"\x80", 0},              // stray continuation byte
      {"\xc3\xa9rest", 2},      // only the first sequence counts
  };
  for (const auto& c : cases) EXPECT_EQ(UTF8SequenceLength(c.text), c.length) << Quote(c.text);
}

TEST(Strings, AppendHexWritesLowerCaseDigitPairs) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  std::string out = "x";
  AppendHex(out, bytes);
  EXPECT_EQ(out, "x000fa5ff");
  AppendHex(out, {});
  EXPECT_EQ(out, "x000fa5ff");
}

}  // namespace
}  // namespace velmora
