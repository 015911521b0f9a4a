/*
 * Runs a DataChannelConn over an in-memory channel and checks splitting, back-pressure, closing
 * and the errors a reader or writer gets. The connection owns the channel, but the channel and the
 * fixture share one State, so a test can steer and inspect it from outside. Channel calls update
 * State under its mutex and signal `changed`, which lets tests wait for an event instead of
 * sleeping. Tests touch State without the lock only while no other thread is using it, before a
 * thread starts or after it is joined.
 */
#include "webrtcconn/data_channel_conn.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::webrtcconn {
namespace {

// A channel whose send buffer the test fills and drains, and whose incoming messages the test
// supplies; it records what was sent and how often it was closed.
class ScriptedChannel final : public MessageChannel {
 public:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<std::byte>> sent;
    std::deque<Result<std::size_t>> reads;  // what each read returns, in turn
    std::uint64_t buffered = 0;
    // A peer that stopped reading: everything sent stays in the send buffer.
    bool stalled_reader = false;
    int buffer_checks = 0;
    // Counts the reads ever entered and is not lowered when one returns.
    int waiting_reads = 0;
    int closes = 0;
  };

  explicit ScriptedChannel(std::shared_ptr<State> state) : state_(std::move(state)) {}

  Result<std::size_t> Read(std::span<std::byte>) override {
    std::unique_lock lock(state_->mutex);
    ++state_->waiting_reads;
    state_->changed.notify_all();
    // Queued results win over a close: a read made after Close still gets what is left in `reads`
    // before it fails.
    state_->changed.wait(lock, [&] { return !state_->reads.empty() || state_->closes > 0; });
    if (state_->reads.empty()) return Fail(Error("stack: closed"));
    auto next = std::move(state_->reads.front());
    state_->reads.pop_front();
    return next;
  }
  Result<void> Send(std::span<const std::byte> message) override {
    std::lock_guard lock(state_->mutex);
    state_->sent.emplace_back(message.begin(), message.end());
    if (state_->stalled_reader) state_->buffered += message.size();
    state_->changed.notify_all();
    return {};
  }
  std::optional<std::uint64_t> BufferedAmount() const override {
    std::lock_guard lock(state_->mutex);
    ++state_->buffer_checks;
    state_->changed.notify_all();
    return state_->buffered;
  }
  void Close() override {
    std::lock_guard lock(state_->mutex);
    ++state_->closes;
    state_->changed.notify_all();
  }

 private:
  std::shared_ptr<State> state_;
};

struct DataChannelConnTest : ::testing::Test {
  // Must stay declared before `conn`, whose initializer passes it to the channel.
  std::shared_ptr<ScriptedChannel::State> state = std::make_shared<ScriptedChannel::State>();
  DataChannelConn conn{std::make_unique<ScriptedChannel>(state), "203.0.113.10:3478"};

  // Blocks until the writer has looked at the full buffer `count` more times.
  void WaitForBufferChecks(int count) {
    std::unique_lock lock(state->mutex);
    // Counted from the present value, so checks made before the call do not satisfy the wait.
    const int target = state->buffer_checks + count;
    state->changed.wait(lock, [&] { return state->buffer_checks >= target; });
  }
};

TEST_F(DataChannelConnTest, AddressesAreFixedWhateverThePath) {
  EXPECT_EQ(conn.LocalAddress(), "127.0.0.1");
  EXPECT_EQ(conn.RemoteAddress(), "203.0.113.10");
}

TEST_F(DataChannelConnTest, WriteSplitsIntoMessagesOfAtMost32KiBInOrder) {
  std::vector<std::byte> data(100'000);
  // 251 does not divide 32'768, so each message starts at a different point of the pattern and
  // swapped messages would show up in `joined`.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::byte(i % 251);
  ASSERT_TRUE(conn.Write(data));

  std::vector<std::size_t> sizes;
  std::vector<std::byte> joined;
  for (const auto& message : state->sent) {
    sizes.push_back(message.size());
    joined.insert(joined.end(), message.begin(), message.end());
  }
  // Three full messages carry 98'304 bytes, which leaves 1'696 of the 100'000 for the last.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{32'768, 32'768, 32'768, 1'696}));
  EXPECT_EQ(joined, data);
}

TEST_F(DataChannelConnTest, EmptyWriteSendsNothing) {
  ASSERT_TRUE(conn.Write({}));
  EXPECT_TRUE(state->sent.empty());
}

TEST_F(DataChannelConnTest, WriteWaitsWhileMoreThan2MiBAreBuffered) {
  // Above the mark of 2 MiB (2'097'152 bytes), so even a 10-byte write has to wait.
  state->buffered = 3'000'000;
  std::jthread writer([&] { EXPECT_TRUE(conn.Write(std::vector<std::byte>(10))); });
  WaitForBufferChecks(3);
  {
    std::lock_guard lock(state->mutex);
    EXPECT_TRUE(state->sent.empty());
    // Nothing is signalled here: the writer learns of the room only by asking for BufferedAmount
    // again.
    state->buffered = kMaxBufferedAmount;  // exactly at the mark is room enough
  }
  writer.join();
  EXPECT_EQ(state->sent.size(), 1u);
}

// However much the session writes, what waits for a stalled peer stays within the bound plus
// the one message that crossed it.
TEST_F(DataChannelConnTest, AStalledReaderHoldsTheWriterAtTheBufferBound) {
  state->stalled_reader = true;
  Result<void> written;
  std::jthread writer([&] { written = conn.Write(std::vector<std::byte>(16 * 1024 * 1024)); });
  {
    std::unique_lock lock(state->mutex);
    state->changed.wait(lock, [&] { return state->buffered > kMaxBufferedAmount; });
  }
  WaitForBufferChecks(3);  // the writer keeps finding the buffer full
  {
    std::lock_guard lock(state->mutex);
    // 64 messages of 32 KiB fill exactly 2 MiB, which still counts as room; the 65th brings the
    // buffer to 2'129'920 bytes and stops the writer.
    EXPECT_LE(state->buffered, kMaxBufferedAmount + kMaxMessageSize);
    // Holds because 16 MiB is a multiple of the message size, so no short message is among those
    // sent.
    EXPECT_EQ(state->buffered, state->sent.size() * kMaxMessageSize);
  }
  // The buffer never drains in this test, so without the close the join would hang.
  conn.Close();
  writer.join();
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().Is(ErrorKind::closed));
}

TEST_F(DataChannelConnTest, CloseEndsAWriteWaitingForRoom) {
  state->buffered = 3'000'000;
  Result<void> written;
  std::jthread writer([&] { written = conn.Write(std::vector<std::byte>(10)); });
  WaitForBufferChecks(1);
  conn.Close();
  writer.join();
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().Is(ErrorKind::closed));
  EXPECT_TRUE(state->sent.empty());
}

TEST_F(DataChannelConnTest, CloseFromTwoThreadsClosesTheChannelOnce) {
  std::jthread other([&] { conn.Close(); });
  conn.Close();
  // Joined before the count is read, so both racing calls have returned; the third Close then
  // covers the plain repeated call.
  other.join();
  conn.Close();
  EXPECT_EQ(state->closes, 1);
  auto after = conn.Write(std::vector<std::byte>(1));
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().Is(ErrorKind::closed));
}

TEST_F(DataChannelConnTest, PeerEndingTheChannelEndsTheStreamAndClosesTheConnection) {
  // A plain number is a successful read of that many bytes; the scripted channel leaves `buf`
  // untouched.
  state->reads.push_back(5);
  state->reads.push_back(Fail(Error("peer closed", ErrorKind::end_of_stream)));
  std::byte buf[8];
  EXPECT_EQ(conn.Read(buf), 5u);
  auto end = conn.Read(buf);
  ASSERT_FALSE(end);
  EXPECT_TRUE(end.error().Is(ErrorKind::end_of_stream));
  // The test never calls Close: the connection closed the channel itself on seeing the end. The
  // end is reported once, and later reads fail with `closed`.
  EXPECT_EQ(state->closes, 1);
  auto later = conn.Read(buf);
  ASSERT_FALSE(later);
  EXPECT_TRUE(later.error().Is(ErrorKind::closed));
}

TEST_F(DataChannelConnTest, AReadWaitingWhenTheConnectionClosesSeesTheEndOfTheStream) {
  Result<std::size_t> got;
  std::jthread reader([&] {
    std::byte buf[8];
    got = conn.Read(buf);
  });
  {
    std::unique_lock lock(state->mutex);
    // The read must already be inside the channel when Close comes; one started afterwards would
    // fail with `closed`, not with the end of the stream.
    state->changed.wait(lock, [&] { return state->waiting_reads == 1; });
  }
  // Deadlines have no effect on a data channel, so only the close ends the read.
  conn.SetDeadline(transport::Clock::now() - std::chrono::seconds(1));
  conn.Close();
  reader.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrorKind::end_of_stream));
}

}  // namespace
}  // namespace velmora::webrtcconn
