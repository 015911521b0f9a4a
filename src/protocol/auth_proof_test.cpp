#include "protocol/auth_proof.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::protocol {
namespace {

// Expected values computed independently with `openssl dgst -sha256 -hmac KEY` over
// the client name followed by the protocol magic.
TEST(AuthProofTest, MatchesIndependentHMACSHA256) {
  struct Case {
    std::string key;
    std::string message;
    std::string proof;
  };
  const Case cases[] = {
      {"correct horse", "laptop-alice",
       "52c88911dd087fa4d4d10b1653a8ec4d0b0183e120ac24a7a3ba164ad0d3c43b"},
      {"", "", "ddd377dce9c64f2db613958ad23644b429088bf02d2bf01ac3eaa18ac07eda66"},
      {"p\xC3\xA4ssw\xC3\xB6rd", "B\xC3\xBCro-PC <1>",
       "a85d856ccb537632a75fe5daed6ca79df622c7d7a71d7b46c440a670271d3862"},
      // A key longer than the hash block is hashed first by HMAC itself.
      {std::string(100, 'k'), "name",
       "b671c165538f45f36b7692e078eb42a9beafdd1e2f3da79ae6f037bb1d49dc05"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ComputeAuthProof(c.key, c.message), c.proof) << c.message;
    EXPECT_TRUE(VerifyAuthProof(c.key, c.message, c.proof)) << c.message;
  }
}

TEST(AuthProofTest, RefusesEverythingButTheExactProof) {
  const std::string key = "correct horse";
  const std::string name = "laptop-alice";
  const std::string good = ComputeAuthProof(key, name);
  std::string upper = good;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string last_changed = good;
  last_changed.back() = last_changed.back() == '0' ? '1' : '0';

  const std::string refused[] = {
      good.substr(0, 63),  // one short
      good + "0",          // one long
      upper,               // letter case matters
      last_changed,        // differs only in the last byte
      "",
      ComputeAuthProof(key, name + " "),  // proof for another client name
      ComputeAuthProof("correct horsE", name),
  };
  for (const auto& proof : refused) EXPECT_FALSE(VerifyAuthProof(key, name, proof)) << proof;
}

}  // namespace
}  // namespace velmora::protocol
