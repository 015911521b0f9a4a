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

}  // namespace
}  // namespace velmora
