/*
 * Checks the secret functions through their public interface, with a key home that belongs to the
 * test. The tests cover the round trip, the moment at which the key file appears, text that passes
 * through unchanged, and the exact errors for damaged, foreign or malformed input. Damaged samples
 * are made by decoding a sealed text, changing its bytes and encoding it again.
 */
#include "crypto/secret.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "crypto/base64.h"
#include "support/scoped_key_home.h"

namespace velmora::crypto {
namespace {

// GoogleTest builds a new fixture for each test, so the checks that no key file exists do not
// depend on test order.
class SecretTest : public ::testing::Test {
 protected:
  ScopedKeyHome home_;
};

// EXPECT_TRUE records a failure without ending the test; the empty text returned then has no
// prefix for the caller to find.
std::string EncryptOrDie(std::string_view plain) {
  auto sealed = EncryptSecret(plain);
  EXPECT_TRUE(sealed) << sealed.error().Text();
  return sealed.value_or("");
}

TEST_F(SecretTest, RoundTripsAndCreatesTheKeyOnFirstUse) {
  // The explicit length 10 keeps the embedded NUL, at which the one-argument constructor would
  // stop.
  const std::string passwords[] = {"x", "correct horse battery staple", "p\xc3\xa4ss<&>",
                                   std::string("nul\0inside", 10), std::string(5000, 'z')};
  for (const auto& password : passwords) {
    const std::string sealed = EncryptOrDie(password);
    EXPECT_TRUE(sealed.starts_with("ENC:LOCAL:")) << sealed;
    auto opened = DecryptSecret(sealed);
    ASSERT_TRUE(opened) << opened.error().Text();
    EXPECT_EQ(*opened, password);
  }
  EXPECT_TRUE(std::filesystem::exists(home_.KeyFile()));
}

TEST_F(SecretTest, SameSecretTwiceGivesDifferentTexts) {
  EXPECT_NE(EncryptOrDie("hunter2"), EncryptOrDie("hunter2"));
}

TEST_F(SecretTest, EmptyAndPlainTextPassThroughWithoutAKey) {
  // Near misses of the prefixes: cut short, lower case, an unknown kind, and a leading space.
  // Matching is exact, so they count as plain text.
  const std::string_view unchanged[] = {
      "", "hunter2", "ENC:DPAP", "enc:local:AAAA", "ENC:OTHER:AAAA", " ENC:LOCAL:AAAA"};
  for (auto text : unchanged) {
    auto opened = DecryptSecret(text);
    ASSERT_TRUE(opened) << text;
    EXPECT_EQ(*opened, text);
  }
  auto sealed = EncryptSecret("");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(*sealed, "");
  EXPECT_FALSE(std::filesystem::exists(home_.KeyFile()));
}

TEST_F(SecretTest, TamperedOrTruncatedTextFails) {
  const std::string sealed = EncryptOrDie("hunter2");
  const std::string raw = DecodeBase64(sealed.substr(kLocalSecretPrefix.size())).value();
  // Nonce, ciphertext and tag: a flip anywhere must be caught.
  for (std::size_t i = 0; i < raw.size(); ++i) {
    std::string damaged = raw;
    damaged[i] = static_cast<char>(damaged[i] ^ 0x01);
    EXPECT_FALSE(DecryptSecret(std::string(kLocalSecretPrefix) + EncodeBase64(damaged)))
        << "byte " << i;
  }
  // For "hunter2" `raw` has 12 + 7 + 16 = 35 bytes. The 34-byte text reaches the tag check, while
  // 27 and 1 are below the 28-byte minimum; the message must be the same.
  const std::string truncated[] = {raw.substr(0, raw.size() - 1), raw.substr(0, 27),
                                   raw.substr(0, 1)};
  for (const auto& t : truncated) {
    auto opened = DecryptSecret(std::string(kLocalSecretPrefix) + EncodeBase64(t));
    ASSERT_FALSE(opened) << t.size();
    EXPECT_EQ(opened.error().Text(),
              "failed to decrypt password with the local key (damaged text or different user "
              "account)");
  }
}

TEST_F(SecretTest, AnotherUsersKeyCannotOpenIt) {
  const std::string sealed = EncryptOrDie("hunter2");
  ScopedKeyHome other_user;
  auto opened = DecryptSecret(sealed);
  ASSERT_FALSE(opened);
  // Opening needs a key but never creates one.
  EXPECT_FALSE(std::filesystem::exists(other_user.KeyFile()));
  // The first attempt had no key to load. Now a key exists, but a different one, so the second
  // attempt gets as far as the tag check.
  ASSERT_TRUE(EncryptSecret("other"));
  EXPECT_FALSE(DecryptSecret(sealed));
}

TEST_F(SecretTest, StoredFormsThatCannotBeOpenedHere) {
  // Bare prefixes open as empty text. Offsets in base64 errors count from behind the prefix: in
  // "not base64!!" byte 3 is the space.
  const struct {
    std::string stored;
    bool ok;
    std::string_view result_or_error;
  } cases[] = {
      {"ENC:DPAPI:", true, ""},
      {"ENC:LOCAL:", true, ""},
      {"ENC:DPAPI:AQAAANCMnd8BFdERjHoAwE/Cl+s=", false,
       "failed to decrypt password with Windows DPAPI (the service does not exist on this "
       "system)"},
      {"ENC:DPAPI:not base64!!", false, "illegal base64 data at input byte 3"},
      {"ENC:LOCAL:AAA", false, "illegal base64 data at input byte 0"},
  };
  for (const auto& c : cases) {
    auto opened = DecryptSecret(c.stored);
    ASSERT_EQ(opened.has_value(), c.ok) << c.stored;
    EXPECT_EQ(c.ok ? *opened : opened.error().Text(), c.result_or_error) << c.stored;
  }
}

}  // namespace
}  // namespace velmora::crypto
