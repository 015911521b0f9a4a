#include "base/batched_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velmora {
namespace {

std::span<const std::byte> Bytes(std::string_view text) {
  return std::as_bytes(std::span(text));
}

// The stream beneath: hands out its chunks one per read, then the clean end, and logs every
// read and write in the order the batched stream asked for them.
class ScriptedStream final : public Reader, public Writer {
 public:
  explicit ScriptedStream(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {}

  Result<std::size_t> Read(std::span<std::byte> buf) override {
    events.emplace_back("read");
    if (next_ == chunks_.size()) return Fail(Error("EOF", ErrorKind::end_of_stream));
    std::string& chunk = chunks_[next_];
    const std::size_t n = std::min(buf.size(), chunk.size());
    std::copy_n(reinterpret_cast<const std::byte*>(chunk.data()), n, buf.data());
    chunk.erase(0, n);
    if (chunk.empty()) ++next_;
    return n;
  }

  Result<void> Write(std::span<const std::byte> data) override {
    if (broken) return Fail(Error("broken pipe"));
    events.push_back("write " +
                     std::string(reinterpret_cast<const char*>(data.data()), data.size()));
    return {};
  }

  std::vector<std::string> events;
  bool broken = false;

 private:
  std::vector<std::string> chunks_;
  std::size_t next_ = 0;
};

// Reads one byte at a time and answers each with itself, until the input ends.
void EchoEachByte(BatchedStream& stream) {
  std::byte b{};
  while (stream.Read(std::span(&b, 1))) ASSERT_TRUE(stream.Write(std::span(&b, 1)));
}

TEST(BatchedStream, HoldsAnswersWhileInputIsHereAndSendsThemInOrderBeforeReadingOn) {
  ScriptedStream below({"abc", "de"});
  BatchedStream stream(below, below);
  EchoEachByte(stream);
  // Every answer leaves before the stream is asked for more: a peer waiting for them is not
  // left waiting, however the input was cut.
  EXPECT_EQ(below.events,
            (std::vector<std::string>{"read", "write abc", "read", "write de", "read"}));
}

TEST(BatchedStream, SendsAtOnceWhenTheHeldAnswersReachTheLimit) {
  ScriptedStream below({"abcde"});
  BatchedStream stream(below, below, 1024, 2);
  EchoEachByte(stream);
  EXPECT_EQ(below.events,
            (std::vector<std::string>{"read", "write ab", "write cd", "write e", "read"}));
}

// A held answer that cannot be sent must not let the next read pass for the clean end of the
// input, which would complete the transfer as if every answer had arrived.
TEST(BatchedStream, AFailedSendFailsTheNextReadAsABrokenStream) {
  ScriptedStream below({});
  BatchedStream stream(below, below);
  below.broken = true;
  ASSERT_TRUE(stream.Write(Bytes("ack")));
  std::byte b{};
  const auto n = stream.Read(std::span(&b, 1));
  ASSERT_FALSE(n);
  EXPECT_FALSE(n.error().Is(ErrorKind::end_of_stream));
  EXPECT_EQ(n.error().Text(), "send: broken pipe");
  EXPECT_TRUE(below.events.empty()) << "nothing read once the answers could not go";
}

TEST(BatchedStream, DeliversTheBytesIntactWhateverTheReadSizes) {
  std::string data(700 * 1024, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  // Chunks smaller and larger than the read-ahead; reads from single bytes to past the size at
  // which they bypass it.
  std::vector<std::string> chunks;
  for (std::size_t at = 0, i = 0; at < data.size(); ++i) {
    const std::size_t size =
        std::min(data.size() - at, i % 2 == 0 ? std::size_t{5000} : 300 * 1024);
    chunks.push_back(data.substr(at, size));
    at += size;
  }
  for (const std::size_t read_size : {std::size_t{1}, std::size_t{4096},
                                      BatchedStream::kDirectReadSize, std::size_t{500 * 1024}}) {
    SCOPED_TRACE(read_size);
    ScriptedStream below(chunks);
    BatchedStream stream(below, below);
    std::string got;
    std::vector<std::byte> buf(read_size);
    while (auto n = stream.Read(buf)) got.append(reinterpret_cast<const char*>(buf.data()), *n);
    EXPECT_TRUE(got == data);
  }
}

}  // namespace
}  // namespace velmora
