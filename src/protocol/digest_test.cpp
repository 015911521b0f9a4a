/*
 * Checks file digests against known SHA-256 values, the error for a file that cannot be opened,
 * and the reuse of one digest object for a second digest. Contents are put into temporary files
 * that a small helper removes when it goes out of scope.
 */
#include "protocol/digest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "base/unique_fd.h"

namespace velmora::protocol {
namespace {

constexpr std::string_view kEmptyDigest =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

class TempFile {
 public:
  // mkstemp creates the file and writes the chosen name into the array. The stream is a temporary,
  // closed at the end of its statement, so the content is in the file before a test opens it.
  explicit TempFile(const std::string& content) {
    char name[] = "/tmp/velmora-digest-XXXXXX";
    const UniqueFd fd(::mkstemp(name));
    path_ = name;
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

TEST(HashFile, KnownDigests) {
  struct Case {
    std::string content;
    std::string_view want;
  };
  const Case cases[] = {
      {"", kEmptyDigest},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Longer than the 64 KiB buffer, so the digest spans several reads.
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    TempFile f(c.content);
    auto got = HashFile(f.Path());
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(HashFile, MissingFileGivesOpenError) {
  auto got = HashFile("/nonexistent/velmora/file");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().ErrnoValue(), ENOENT);
  EXPECT_EQ(got.error().Text(), "open /nonexistent/velmora/file: No such file or directory");
}

TEST(SHA256, PiecesEqualWholeAndObjectIsReusable) {
  SHA256 sha;
  const std::string text = "abc";
  for (char c : text) sha.Update(std::as_bytes(std::span(&c, 1)));
  EXPECT_EQ(sha.FinishHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Nothing was added since the previous call, so the digest of empty input shows that finishing
  // reset the state.
  EXPECT_EQ(sha.FinishHex(), kEmptyDigest);
}

}  // namespace
}  // namespace velmora::protocol
