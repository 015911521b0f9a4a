/*
 * Checks encoding and decoding against fixed pairs of text, then checks that damaged text fails
 * with the exact message and byte offset.
 */
#include "crypto/base64.h"

#include <gtest/gtest.h>

namespace velmora::crypto {
namespace {

// Lengths zero to six reach each remainder modulo three. The last row adds a zero byte, which is
// why its length is given, and bytes above 0x7F.
TEST(Base64, RoundTripsTheStandardVectors) {
  const struct {
    std::string_view plain;
    std::string_view encoded;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string_view("\x00\xff\xfe\x3e\x3f", 5), "AP/+Pj8="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeBase64(c.plain), c.encoded);
    auto decoded = DecodeBase64(c.encoded);
    ASSERT_TRUE(decoded) << c.encoded << ": " << decoded.error().Text();
    EXPECT_EQ(*decoded, c.plain);
  }
}

// The length is checked before the characters: the row with a line break has 9 characters, so it
// reports 9 / 4 * 4 = 8 and not offset 4.
TEST(Base64, RejectsDamagedText) {
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"Zg", "illegal base64 data at input byte 0"},  // padding missing
      {"Zm9vZg", "illegal base64 data at input byte 4"},
      {"Zg=", "illegal base64 data at input byte 0"},
      {"Z===", "illegal base64 data at input byte 1"},
      {"Zm=v", "illegal base64 data at input byte 2"},
      {"Zg==Zm9v", "illegal base64 data at input byte 2"},  // padding in the middle
      {"Zm9v!A==", "illegal base64 data at input byte 4"},
      {"Zm9v\nZm9v", "illegal base64 data at input byte 8"},
      {"Zm-_", "illegal base64 data at input byte 2"},  // URL alphabet
  };
  for (const auto& c : cases) {
    auto decoded = DecodeBase64(c.text);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error().Text(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace velmora::crypto
