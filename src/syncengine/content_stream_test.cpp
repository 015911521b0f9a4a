#include "syncengine/content_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <vector>

#include "base/unique_fd.h"
#include "syncengine/test_tree.h"

namespace velmora::syncengine {
namespace {

using testing::BytesReader;

std::string fileContent(int fd) {
  std::string out(1024, '\0');
  const ssize_t n = ::pread(fd, out.data(), out.size(), 0);
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

std::string digestOf(std::string_view text) {
  protocol::Sha256 sha;
  sha.update(std::as_bytes(std::span(text)));
  return sha.finishHex();
}

TEST(CopyContent, TakesExactlySizeBytesThroughASmallBuffer) {
  // Buffer and reads smaller than the content, and of sizes that do not divide it.
  const struct { std::size_t buffer_size, max_read; } shapes[] = {{4, 3}, {3, 4}, {64, 64}, {1, 1}};
  for (const auto& shape : shapes) {
    BytesReader in("hello world|NEXT FRAME", shape.max_read);
    const UniqueFd fd(::memfd_create("copy", MFD_CLOEXEC));
    std::vector<std::byte> buffer(shape.buffer_size);
    protocol::Sha256 sha;
    const CopyOutcome out = copyContent(in, fd.get(), 11, buffer, sha);
    EXPECT_FALSE(out.error);
    EXPECT_EQ(out.taken, 11);
    EXPECT_EQ(out.written, 11);
    EXPECT_EQ(fileContent(fd.get()), "hello world");
    EXPECT_EQ(sha.finishHex(), digestOf("hello world"));
    EXPECT_EQ(in.rest(), "|NEXT FRAME");
  }
}

TEST(CopyContent, EarlyEndWritesWhatArrivedAndReportsTheStream) {
  BytesReader in("0123456789", 4);
  const UniqueFd fd(::memfd_create("copy", MFD_CLOEXEC));
  std::vector<std::byte> buffer(64);
  protocol::Sha256 sha;
  const CopyOutcome out = copyContent(in, fd.get(), 20, buffer, sha);
  ASSERT_TRUE(out.error);
  EXPECT_TRUE(out.error->is(ErrorKind::end_of_stream));
  EXPECT_TRUE(out.stream_failed);
  EXPECT_EQ(out.written, 10);
  EXPECT_EQ(fileContent(fd.get()), "0123456789");
}

TEST(CopyContent, WriteFailureLeavesTheRestForDiscarding) {
  BytesReader in(std::string(30, 'a') + "next", 5);
  const UniqueFd fd(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  std::vector<std::byte> buffer(8);
  protocol::Sha256 sha;
  const CopyOutcome out = copyContent(in, fd.get(), 30, buffer, sha);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->errnoValue(), ENOSPC);
  EXPECT_FALSE(out.stream_failed);
  EXPECT_EQ(out.written, 0);
  ASSERT_LT(out.taken, 30);
  ASSERT_TRUE(discardContent(in, 30 - out.taken, buffer));
  EXPECT_EQ(in.rest(), "next");
}

TEST(DiscardContent, DropsExactlySizeOrReportsTheStream) {
  std::vector<std::byte> buffer(4);
  BytesReader in("abcdefghij|rest", 3);
  ASSERT_TRUE(discardContent(in, 10, buffer));
  EXPECT_EQ(in.rest(), "|rest");
  ASSERT_TRUE(discardContent(in, 0, buffer));
  EXPECT_EQ(in.rest(), "|rest");
  auto short_stream = discardContent(in, 99, buffer);
  ASSERT_FALSE(short_stream);
  EXPECT_TRUE(short_stream.error().is(ErrorKind::end_of_stream));
}

}  // namespace
}  // namespace velmora::syncengine
