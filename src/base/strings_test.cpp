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
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out) << c.in;
}

TEST(Strings, TrimAndCaseFolding) {
  EXPECT_EQ(trimSpace("  \t VMK-1 \r\n"), "VMK-1");
  EXPECT_EQ(trimSpace("   "), "");
  EXPECT_EQ(toUpperAscii("vmk-ab\xc3\xa9"), "VMK-AB\xc3\xa9");
  EXPECT_TRUE(equalFoldAscii("Client_Name", "CLIENT_NAME"));
  EXPECT_FALSE(equalFoldAscii("client_name", "client_nam"));
}

TEST(Strings, Utf8Validity) {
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
  for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.text), c.valid) << quote(c.text);
}

}  // namespace
}  // namespace velmora
