/*
 * Tests Waker together with PollReady, using a pipe as the descriptor that competes with it. An
 * unlimited timeout of -1 is used where an event must already be pending or is about to come, and
 * 0 where none is expected.
 */
#include "base/waker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

#include "base/unique_fd.h"
#include "support/blocked_thread.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Gives each test a fresh empty pipe and an unwoken waker, which matters because a woken one
// cannot be reset.
class WakerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_end_.Reset(fds[0]);
    write_end_.Reset(fds[1]);
    auto waker = Waker::Create();
    ASSERT_TRUE(waker) << waker.error().Text();
    waker_ = std::move(*waker);
  }

  void MakeReadable() const { ASSERT_EQ(::write(write_end_.Get(), "x", 1), 1); }

  UniqueFd read_end_;
  UniqueFd write_end_;
  Waker waker_;
};

TEST_F(WakerTest, WakesAPollBlockedInAnotherThread) {
  testing::BlockedThread<Result<Readiness>> waiter(
      [this] { return PollReady(read_end_.Get(), POLLIN, -1, waker_); });
  // Waking before the thread blocks would also end the poll, but would not show that a blocked one
  // is interrupted.
  waiter.WaitUntilAsleep();
  waker_.Wake();
  const auto outcome = waiter.Result().get();
  ASSERT_TRUE(outcome) << outcome.error().Text();
  EXPECT_EQ(*outcome, Readiness::woken);
}

TEST_F(WakerTest, StaysWokenAndWinsOverAReadyDescriptor) {
  waker_.Wake();
  MakeReadable();
  // The second round shows that PollReady does not use up the wake-up.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(PollReady(read_end_.Get(), POLLIN, -1, waker_), Readiness::woken);
}

TEST_F(WakerTest, ReportsTheDescriptorAndTheTimeRunningOut) {
  EXPECT_EQ(PollReady(read_end_.Get(), POLLIN, 0, waker_), Readiness::nothing);
  MakeReadable();
  EXPECT_EQ(PollReady(read_end_.Get(), POLLIN, -1, waker_), Readiness::ready);
}

TEST(Waker, WithoutADescriptorIsNeverWokenAndLeavesTheWaitToTheOther) {
  const Waker none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Fd(), -1);
  none.Wake();
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const UniqueFd read_end(fds[0]);
  const UniqueFd write_end(fds[1]);
  // The pipe is empty and its write end still open, so the read end reports neither data nor a
  // hang-up.
  EXPECT_EQ(PollReady(read_end.Get(), POLLIN, 0, none), Readiness::nothing);
  EXPECT_EQ(PollReady(write_end.Get(), POLLOUT, -1, none), Readiness::ready);
}

TEST(Waker, MovingKeepsOneOwnerOfTheDescriptor) {
  auto made = Waker::Create();
  ASSERT_TRUE(made);
  const int fd = made->Fd();
  Waker moved = std::move(*made);
  EXPECT_EQ(moved.Fd(), fd);
  // The moved-from waker must hold -1, or both destructors would close the same number.
  EXPECT_EQ(made->Fd(), -1);
  moved.Wake();
  // poll skips the negative descriptor, so only the waker can produce a result.
  EXPECT_EQ(PollReady(-1, POLLIN, 0, moved), Readiness::woken);
}

}  // namespace
}  // namespace velmora
