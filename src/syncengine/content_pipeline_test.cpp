#include "syncengine/content_pipeline.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "base/unique_fd.h"
#include "support/memory_stream.h"
#include "support/test_tree.h"

namespace velmora::syncengine {
namespace {

using testing::ContentOf;
using testing::DigestOf;
using velmora::testing::MemoryReader;

// Buffers far smaller than the content, so that every file of a few dozen bytes goes round
// the ring several times and meets its waits on both sides.
constexpr std::size_t kBufferSize = 8;
constexpr std::size_t kBufferCount = 3;

std::string Pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + i % 23);
  return out;
}

UniqueFd MemoryFile() {
  return UniqueFd(::memfd_create("pipeline", MFD_CLOEXEC | MFD_ALLOW_SEALING));
}

// Serves `data`, then fails every read with `error`, as a cut or stalled connection does.
class BrokenAfter final : public Reader {
 public:
  BrokenAfter(std::string data, Error error) : bytes_(std::move(data), 5), error_(error) {}
  Result<std::size_t> Read(std::span<std::byte> buf) override {
    auto n = bytes_.Read(buf);
    if (!n) return Fail(error_);
    return n;
  }

 private:
  MemoryReader bytes_;
  Error error_;
};

TEST(ContentPipeline, TakesExactlySizeBytesWhateverTheirLength) {
  // Sizes that fit one buffer (copied on the caller's thread), fill the ring exactly, and go
  // round it many times, against reads shorter, equal and longer than a buffer.
  for (const std::size_t size : {0, 1, 7, 8, 9, 24, 25, 1000}) {
    for (const std::size_t max_read : {3, 8, 64}) {
      SCOPED_TRACE(::testing::Message() << "size " << size << ", reads of " << max_read);
      const std::string data = Pattern(size);
      MemoryReader in(data + "|NEXT FRAME", max_read);
      FileContent content(in, static_cast<std::int64_t>(size));
      const UniqueFd fd = MemoryFile();
      protocol::SHA256 sha;
      ContentPipeline pipeline(kBufferSize, kBufferCount);
      const CopyOutcome out = pipeline.Copy(content, fd.Get(), sha);
      EXPECT_FALSE(out.error);
      EXPECT_TRUE(content.AtEnd());
      EXPECT_EQ(out.written, static_cast<std::int64_t>(size));
      EXPECT_EQ(ContentOf(fd.Get()), data);
      EXPECT_EQ(sha.FinishHex(), DigestOf(data));
      EXPECT_EQ(in.Rest(), "|NEXT FRAME");
    }
  }
}

TEST(ContentPipeline, OneObjectServesFileAfterFile) {
  ContentPipeline pipeline(kBufferSize, kBufferCount);
  MemoryReader in(Pattern(100) + Pattern(3) + Pattern(50), 6);
  for (const std::size_t size : {100, 3, 50}) {
    FileContent content(in, static_cast<std::int64_t>(size));
    const UniqueFd fd = MemoryFile();
    protocol::SHA256 sha;
    const CopyOutcome out = pipeline.Copy(content, fd.Get(), sha);
    EXPECT_FALSE(out.error);
    EXPECT_EQ(ContentOf(fd.Get()), Pattern(size));
    EXPECT_EQ(sha.FinishHex(), DigestOf(Pattern(size)));
  }
  EXPECT_EQ(in.Rest(), "");
}

struct StreamCut {
  std::size_t arrived;
  ErrorKind kind;
};

TEST(ContentPipeline, AStreamCutMidFileWritesWhatArrivedAndReportsTheStream) {
  // A cut before the first byte, inside a buffer, at a buffer's end, and after the ring has gone
  // round; a clean end, a cut inside a record and a stall.
  const StreamCut cuts[] = {{0, ErrorKind::end_of_stream},
                            {13, ErrorKind::end_of_stream},
                            {16, ErrorKind::unexpected_end},
                            {50, ErrorKind::timeout}};
  for (const auto& cut : cuts) {
    SCOPED_TRACE(::testing::Message() << cut.arrived << " bytes arrived");
    const std::string data = Pattern(cut.arrived);
    BrokenAfter in(data, Error("broken", cut.kind));
    FileContent content(in, 60);
    const UniqueFd fd = MemoryFile();
    protocol::SHA256 sha;
    ContentPipeline pipeline(kBufferSize, kBufferCount);
    const CopyOutcome out = pipeline.Copy(content, fd.Get(), sha);
    ASSERT_TRUE(out.error);
    EXPECT_TRUE(out.error->Is(cut.kind));
    ASSERT_TRUE(content.StreamFailure());
    EXPECT_TRUE(content.StreamFailure()->Is(cut.kind));
    EXPECT_EQ(out.written, static_cast<std::int64_t>(cut.arrived));
    EXPECT_EQ(ContentOf(fd.Get()), data);
  }
}

TEST(ContentPipeline, AWriteFailureIsReportedAndLeavesTheRestForDraining) {
  MemoryReader in(Pattern(100) + "next", 5);
  FileContent content(in, 100);
  const UniqueFd fd(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  protocol::SHA256 sha;
  ContentPipeline pipeline(kBufferSize, kBufferCount);
  const CopyOutcome out = pipeline.Copy(content, fd.Get(), sha);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->ErrnoValue(), ENOSPC);
  EXPECT_FALSE(content.StreamFailure());
  EXPECT_EQ(out.written, 0);
  content.Drain();
  EXPECT_TRUE(content.AtEnd());
  EXPECT_EQ(in.Rest(), "next");
}

struct WriteAndStreamFailure {
  std::size_t file_limit;  // the file cannot grow past this
  std::size_t arrived;     // the stream breaks after this
  int expected_errno;      // 0: the stream's failure is the one reported
  std::size_t written;
};

// Both sides fail; the one that comes first in the content is reported, as on one thread, where
// a buffer is read before it is written.
TEST(ContentPipeline, OfAWriteAndAStreamFailureTheEarlierInTheContentIsReported) {
  constexpr std::size_t kPage = 4096;
  const WriteAndStreamFailure cases[] = {
      {2 * kPage, 7 * kPage + 100, EPERM, 2 * kPage},  // the write fails buffers before the cut
      {kPage, kPage + 100, 0, kPage},  // both in the second buffer: its read came first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "limit " << c.file_limit << ", cut " << c.arrived);
    const UniqueFd fd = MemoryFile();
    ASSERT_EQ(::ftruncate(fd.Get(), static_cast<off_t>(c.file_limit)), 0);
    ASSERT_EQ(::fcntl(fd.Get(), F_ADD_SEALS, F_SEAL_GROW), 0);
    BrokenAfter in(Pattern(c.arrived), Error("broken", ErrorKind::unexpected_end));
    FileContent content(in, 10 * kPage);
    protocol::SHA256 sha;
    ContentPipeline pipeline(kPage, kBufferCount);
    const CopyOutcome out = pipeline.Copy(content, fd.Get(), sha);
    ASSERT_TRUE(out.error);
    if (c.expected_errno != 0) {
      EXPECT_EQ(out.error->ErrnoValue(), c.expected_errno) << out.error->Text();
    } else {
      EXPECT_TRUE(out.error->Is(ErrorKind::unexpected_end)) << out.error->Text();
    }
    EXPECT_EQ(out.written, static_cast<std::int64_t>(c.written));
  }
}

}  // namespace
}  // namespace velmora::syncengine
