/*
 * Holds the packed manifest to the behaviour of the plain one, which serves as the reference. One
 * helper runs a JSON text through both decoders and compares their outcomes and contents; the
 * first test feeds it edge cases and then random manifests. The other tests fill lists through
 * Add, to pin which hashes can match a digest and that copied lists outlive their source.
 */
#include "protocol/packed_manifest.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "protocol/codec.h"
#include "support/memory_stream.h"

namespace velmora::protocol {
namespace {

using testing::BytesOf;

constexpr std::string_view kDigest =
    "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";

// Both forms read from one text: the same outcome, and the same content where it decodes.
void ExpectSameDecoding(const std::string& json) {
  ManifestMessage full;
  PackedManifest packed;
  const auto full_ok = DecodeJSON(BytesOf(json), full);
  const auto packed_ok = DecodeJSON(BytesOf(json), packed);
  ASSERT_EQ(full_ok.has_value(), packed_ok.has_value()) << json;
  // After a failed decode only the errors are comparable, so the return keeps partly filled
  // messages out of the checks below.
  if (!full_ok) {
    EXPECT_EQ(packed_ok.error().Text(), full_ok.error().Text());
    return;
  }
  // This ties decoding to packing; reading every file back below would still show a mistake that
  // both of them share.
  EXPECT_EQ(packed, Pack(full)) << json;
  ASSERT_EQ(packed.files.size(), full.files.size());
  for (std::size_t i = 0; i < full.files.size(); ++i) {
    const ManifestFile file = packed.files[i];
    EXPECT_EQ(file.rel_path, full.files[i].rel_path);
    EXPECT_EQ(file.size, full.files[i].size);
    EXPECT_EQ(file.mod_time, full.files[i].mod_time);
    // Text() must give back the exact input, so an upper-case or too short hash may not be
    // normalised on the way.
    EXPECT_EQ(file.hash.Text(), full.files[i].hash);
  }
  EXPECT_EQ(packed.directories, full.directories);
  EXPECT_EQ(packed.total_bytes, full.total_bytes);
}

TEST(PackedManifestTest, DecodesTheSameContentAsTheFullRecords) {
  const std::string texts[] = {
      "{}",
      "null",
      R"({"files":[],"directories":[],"total_bytes":0})",
      R"({"files":[null,{"rel_path":null,"size":1},{}]})",
      R"({"FILES":[{"Rel_Path":"a","SIZE":2,"mod_time":-3,"HASH":"x"}],"extra":{"files":[1]}})",
      // A later "files" starts the list afresh; a null empties it.
      R"({"files":[{"rel_path":"old"}],"files":[{"rel_path":"new"}]})",
      R"({"files":[{"rel_path":"old"}],"files":null,"directories":["d"]})",
      // A key given twice inside one file: the later wins.
      R"({"files":[{"rel_path":"a","rel_path":"b","hash":"h","hash":null}]})",
      R"({"files":[{"rel_path":"a"},{"rel_path":"a"}],"total_bytes":9223372036854775807})",
      R"({"files":[{"rel_path":"caf\u00e9/\ud83d\ude00","hash":")" + std::string(kDigest) +
          R"("}]})",
      // Wrong types fail the same way in both forms.
      R"({"files":[{"rel_path":"a"},{"size":"1"}]})",
      R"({"files":[{"rel_path":"a"},"b"]})",
      R"({"files":{}})",
  };
  for (const std::string& text : texts) ExpectSameDecoding(text);

  // Generated manifests, with hashes of every form.
  std::mt19937 random(5);
  // Yields 0 to n - 1, so n must be at least 1: for 0 the upper bound would wrap around.
  const auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  const std::string hashes[] = {"",
                                std::string(kDigest),
                                ToUpperAscii(kDigest),
                                std::string(kDigest.substr(1)),
                                std::string(64, 'g'),
                                "abc"};
  for (int round = 0; round < 50; ++round) {
    ManifestMessage manifest;
    // The count is drawn once, from 0 to 299, so empty lists can occur too.
    for (std::size_t n = pick(300); n > 0; --n) {
      // The cast comes before the subtraction so that times can go below zero, down to -500,000,
      // instead of wrapping as unsigned values.
      manifest.files.push_back({"dir" + std::to_string(pick(5)) + "/" + std::string(pick(40), 'f'),
                                static_cast<std::int64_t>(pick(1'000'000)),
                                static_cast<std::int64_t>(pick(1'000'000)) - 500'000,
                                hashes[pick(std::size(hashes))]});
    }
    manifest.directories = {"dir0", "dir1"};
    ExpectSameDecoding(EncodeJSON(manifest));
  }
}

TEST(PackedManifestTest, OnlyAHashOfTheDigestFormCanMatch) {
  const struct {
    std::string hash;
    bool is_digest;
  } cases[] = {
      {"", false},
      {std::string(kDigest), true},
      {ToUpperAscii(kDigest), false},  // the host's digests are lower case
      {std::string(kDigest.substr(1)), false},
      {std::string(kDigest) + "0", false},
      {std::string(64, 'g'), false},
  };
  for (const auto& c : cases) {
    PackedFiles files;
    ASSERT_TRUE(files.Add({"f", 1, 2, c.hash}));
    const ManifestHash hash = files[0].hash;
    EXPECT_EQ(hash.empty(), c.hash.empty()) << c.hash;
    EXPECT_EQ(hash.IsDigest(), c.is_digest) << c.hash;
    EXPECT_EQ(hash.Text(), c.hash);
    // The upper-case case has the same hex digits as kDigest and still must not match, since the
    // comparison is on exact text.
    EXPECT_EQ(hash.Matches(kDigest), c.hash == kDigest) << c.hash;
  }
  PackedFiles files;
  ASSERT_TRUE(files.Add({"f", 1, 2, std::string(kDigest)}));
  std::string other(kDigest);
  // kDigest ends in '4', so this differs in its last digit alone and is still a well-formed
  // digest: only comparing the value to its end can tell the two apart.
  other.back() = '5';
  EXPECT_FALSE(files[0].hash.Matches(other));
}

// The packed texts belong to the list that holds them: a copy must hold its own.
TEST(PackedManifestTest, ACopyHoldsItsOwnTexts) {
  // The optional lets the source be destroyed while its copies are still in use.
  std::optional<PackedFiles> original(std::in_place);
  for (int i = 0; i < 5'000; ++i) {
    ASSERT_TRUE(
        original->Add({"path/" + std::to_string(i), i, -i, i % 2 ? std::string(kDigest) : ""}));
  }
  const PackedFiles copy = *original;
  PackedFiles assigned;
  assigned = *original;
  // From here on, a copy that still pointed into the source's texts would be reading freed memory.
  original.reset();
  // The as_const gives both pointers one type, without which the braced list would not compile.
  for (const PackedFiles* files : {&copy, &std::as_const(assigned)}) {
    ASSERT_EQ(files->size(), 5'000u);
    EXPECT_EQ((*files)[4'321].rel_path, "path/4321");
    // Odd entries carry the digest and even ones an empty hash, so 4,321 must have one.
    EXPECT_EQ((*files)[4'321].hash.Text(), kDigest);
    EXPECT_EQ((*files)[4'320].mod_time, -4'320);
  }
}

}  // namespace
}  // namespace velmora::protocol
