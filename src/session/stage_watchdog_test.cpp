#include "session/stage_watchdog.h"

#include <gtest/gtest.h>

#include <array>
#include <future>
#include <latch>
#include <thread>

#include "transport/socket_connection.h"

namespace velmora::session {
namespace {

using namespace std::chrono_literals;
using transport::Clock;

constexpr auto kSafetyNet = 30s;

// A watchdog and one watched connection: the host's end of a socket pair whose far end stays
// open and silent, so only the watchdog can end a read on it.
class WatchedPair : public ::testing::Test {
 protected:
  WatchedPair() : pair_(transport::MakeSocketPair().value()), watch_(watchdog_, *pair_.first) {
    pair_.second->SetIdleTimeout(kSafetyNet);
  }
  transport::Connection& Host() { return *pair_.first; }

  StageWatchdog watchdog_;
  transport::SocketPair pair_;
  StageWatchdog::Watch watch_;
};

// Reads on `connection` in another thread, as a session waits for its peer; the future is ready
// when the read has ended.
std::future<Result<std::size_t>> ReadInBackground(transport::Connection& connection) {
  return std::async(std::launch::async, [&connection] {
    std::array<std::byte, 16> buf{};
    return connection.Read(buf);
  });
}

TEST_F(WatchedPair, ADeadlineClosesTheConnectionAndAReplacedOneDoesNot) {

  // Replaced before it passes: the connection stays open past it.
  watch_.CloseAt(Clock::now() + 50ms);
  watch_.CloseAt(std::nullopt);
  auto first = ReadInBackground(Host());
  EXPECT_EQ(first.wait_for(300ms), std::future_status::timeout);
  EXPECT_FALSE(watch_.Fired());

  const auto start = Clock::now();
  watch_.CloseAt(start + 100ms);
  ASSERT_EQ(first.wait_for(kSafetyNet), std::future_status::ready);
  EXPECT_GE(Clock::now() - start, 100ms);
  EXPECT_FALSE(first.get().has_value());
  EXPECT_TRUE(watch_.Fired());
}

TEST_F(WatchedPair, AStallLimitCountsOnlyTheWaitOfOneOperation) {
  constexpr auto kLimit = 500ms;
  watch_.CloseWhenStalled(kLimit);

  // Operations far shorter than the limit, and time between them (the host at work), add up to
  // more than the limit without a close. (The sleeps stand for work, not for an ordering.)
  for (int i = 0; i < 4; ++i) {
    watch_.OperationStarted();
    std::this_thread::sleep_for(20ms);
    watch_.OperationEnded();
    std::this_thread::sleep_for(kLimit * 3 / 5);
  }
  EXPECT_FALSE(watch_.Fired());

  // One read that waits: it ends when the limit passes.
  const auto start = Clock::now();
  watch_.OperationStarted();
  auto read = ReadInBackground(Host());
  ASSERT_EQ(read.wait_for(kSafetyNet), std::future_status::ready);
  watch_.OperationEnded();
  EXPECT_GE(Clock::now() - start, kLimit);
  EXPECT_FALSE(read.get().has_value());
  EXPECT_TRUE(watch_.Fired());
}

// A connection whose Close() waits until it is let go.
class SlowToClose final : public transport::Connection {
 public:
  Result<std::size_t> Read(std::span<std::byte>) override { return 0; }
  Result<void> Write(std::span<const std::byte>) override { return {}; }
  void Close() override {
    closing.count_down();
    let_go.wait();
  }
  std::string LocalAddress() const override { return {}; }
  std::string RemoteAddress() const override { return {}; }
  void SetIdleTimeout(std::chrono::milliseconds) override {}
  void SetDeadline(std::optional<Clock::time_point>) override {}

  std::latch closing{1};
  std::latch let_go{1};
};

// The task may end its watch (and then destroy its connection) while the watchdog is closing
// that connection; the watch's end waits for the close, so nothing uses a destroyed connection.
TEST(StageWatchdog, AWatchThatEndsDuringItsCloseWaitsForIt) {
  StageWatchdog watchdog;
  SlowToClose connection;
  auto watch = std::make_unique<StageWatchdog::Watch>(watchdog, connection);
  watch->CloseAt(Clock::now());
  connection.closing.wait();
  auto ended = std::async(std::launch::async, [&] { watch.reset(); });
  EXPECT_EQ(ended.wait_for(200ms), std::future_status::timeout);
  connection.let_go.count_down();
  EXPECT_EQ(ended.wait_for(kSafetyNet), std::future_status::ready);
}

}  // namespace
}  // namespace velmora::session
