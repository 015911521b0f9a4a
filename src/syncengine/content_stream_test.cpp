/*
 * Checks the bound that FileContent puts on a stream and the copy loop built on it, using
 * in-memory streams, several of which carry more bytes behind the content. What stays unread
 * matters as much as what was copied, since one byte too many or too few would shift the next
 * frame. The failure cases tell a failing stream, which FileContent remembers, from a failing
 * file.
 */
#include "syncengine/content_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <vector>

#include "base/unique_fd.h"
#include "support/memory_stream.h"
#include "support/test_tree.h"

namespace velmora::syncengine {
namespace {

using testing::ContentOf;
using testing::DigestOf;
using velmora::testing::MemoryReader;

TEST(CopyContent, TakesExactlySizeBytesThroughASmallBuffer) {
  // Buffer and reads smaller than the content, and of sizes that do not divide it.
  const struct { std::size_t buffer_size, max_read; } shapes[] = {{4, 3}, {3, 4}, {64, 64}, {1, 1}};
  // With {4, 3} a full buffer takes a read of 3 and one of 1, so the file gets "hell", "o wo" and
  // "rld". With {64, 64} the buffer has room for the next frame too, and only the bound of 11
  // keeps it out.
  for (const auto& shape : shapes) {
    MemoryReader in("hello world|NEXT FRAME", shape.max_read);
    FileContent content(in, 11);
    const UniqueFd fd(::memfd_create("copy", MFD_CLOEXEC));
    std::vector<std::byte> buffer(shape.buffer_size);
    protocol::SHA256 sha;
    const CopyOutcome out = CopyContent(content, fd.Get(), buffer, sha);
    EXPECT_FALSE(out.error);
    EXPECT_TRUE(content.AtEnd());
    EXPECT_EQ(out.written, 11);
    EXPECT_EQ(ContentOf(fd.Get()), "hello world");
    EXPECT_EQ(sha.FinishHex(), DigestOf("hello world"));
    EXPECT_EQ(in.Rest(), "|NEXT FRAME");
  }
}

TEST(CopyContent, EarlyEndWritesWhatArrivedAndReportsTheStream) {
  MemoryReader in("0123456789", 4);
  FileContent content(in, 20);
  const UniqueFd fd(::memfd_create("copy", MFD_CLOEXEC));
  std::vector<std::byte> buffer(64);
  protocol::SHA256 sha;
  // Only 10 of the 20 announced bytes exist. FillFrom hands them back together with the stream's
  // error, and CopyContent writes them before it reports that error.
  const CopyOutcome out = CopyContent(content, fd.Get(), buffer, sha);
  ASSERT_TRUE(out.error);
  EXPECT_TRUE(out.error->Is(ErrorKind::end_of_stream));
  ASSERT_TRUE(content.StreamFailure());
  EXPECT_TRUE(content.StreamFailure()->Is(ErrorKind::end_of_stream));
  EXPECT_EQ(out.written, 10);
  EXPECT_EQ(ContentOf(fd.Get()), "0123456789");
}

TEST(CopyContent, WriteFailureLeavesTheRestForDraining) {
  MemoryReader in(std::string(30, 'a') + "next", 5);
  FileContent content(in, 30);
  // /dev/full opens normally but fails writes with ENOSPC. The first buffer takes 8 bytes, so 22
  // are left when the copy stops.
  const UniqueFd fd(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  std::vector<std::byte> buffer(8);
  protocol::SHA256 sha;
  const CopyOutcome out = CopyContent(content, fd.Get(), buffer, sha);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->ErrnoValue(), ENOSPC);
  EXPECT_FALSE(content.StreamFailure());
  EXPECT_EQ(out.written, 0);
  ASSERT_FALSE(content.AtEnd());
  content.Drain();
  EXPECT_TRUE(content.AtEnd());
  EXPECT_EQ(in.Rest(), "next");
}

TEST(FileContent, NeverReadsPastItsEnd) {
  MemoryReader in("abcNEXT", 100);
  FileContent content(in, 3);
  std::byte buffer[64];
  auto first = content.Read(buffer);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 3u);
  auto after = content.Read(buffer);
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().Is(ErrorKind::end_of_stream));
  EXPECT_FALSE(content.StreamFailure()) << "the end of the content is not the stream's";
  EXPECT_EQ(in.Rest(), "NEXT");
}

TEST(FileContent, DrainTakesExactlyTheRestOrRemembersTheStream) {
  MemoryReader in("abcdefghij|rest", 3);
  FileContent ten(in, 10);
  ten.Drain();
  EXPECT_EQ(in.Rest(), "|rest");
  // The constructor turns -1 into 0, so both start at their end and Drain() never calls the
  // stream.
  for (std::int64_t nothing : {0, -1}) {
    FileContent none(in, nothing);
    none.Drain();
    EXPECT_TRUE(none.AtEnd());
    EXPECT_EQ(in.Rest(), "|rest");
  }
  // Only 5 of the 99 bytes remain. Drain() returns nothing, so its caller learns of the cut from
  // StreamFailure().
  FileContent longer(in, 99);
  longer.Drain();
  ASSERT_TRUE(longer.StreamFailure());
  EXPECT_TRUE(longer.StreamFailure()->Is(ErrorKind::end_of_stream));
}

// Fails its first read with a time-out, then would serve bytes.
class StallsOnce final : public Reader {
 public:
  Result<std::size_t> Read(std::span<std::byte> buf) override {
    if (++reads == 1) return Fail(Error("read timed out", ErrorKind::timeout));
    return buf.size();
  }
  int reads = 0;
};

TEST(FileContent, AfterTheStreamFailedItIsNotReadAgain) {
  StallsOnce stream;
  FileContent content(stream, 5);
  std::byte buffer[8];
  EXPECT_FALSE(content.Read(buffer));
  auto again = content.Read(buffer);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(ErrorKind::timeout));
  // Read() returns the stored error before it touches the stream, which also ends the drain loop
  // at once.
  content.Drain();
  EXPECT_EQ(stream.reads, 1);
  ASSERT_TRUE(content.StreamFailure());
  EXPECT_TRUE(content.StreamFailure()->Is(ErrorKind::timeout));
}

}  // namespace
}  // namespace velmora::syncengine
