/*
 * Checks both ways a sleep can end, by deadline and by stop request, including a stop requested
 * before the call. The cross-thread test starts a sleeper, waits for it to block and then requests
 * the stop.
 */
#include "base/interruptible_sleep.h"

#include <gtest/gtest.h>

#include "support/blocked_thread.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(InterruptibleSleep, EndsWhenTheDeadlinePasses) {
  std::stop_source never;
  const auto deadline = Clock::now() + 20ms;
  EXPECT_TRUE(SleepUntil(never.get_token(), deadline));
  EXPECT_GE(Clock::now(), deadline);
  EXPECT_TRUE(SleepFor(never.get_token(), 1ms));
  // A default stop_token can never be stopped, and a past deadline counts as reached.
  EXPECT_TRUE(SleepUntil(std::stop_token(), Clock::now() - 1s));
}

TEST(InterruptibleSleep, EndsWhenStopFiresFromAnotherThread) {
  // The two deadlines take the two branches of SleepUntil: the timed wait and the wait without a
  // clock.
  for (const Clock::time_point deadline : {Clock::now() + 1h, Clock::time_point::max()}) {
    std::stop_source stop;
    testing::BlockedThread<bool> sleeper(
        [token = stop.get_token(), deadline] { return SleepUntil(token, deadline); });
    sleeper.WaitUntilAsleep();
    stop.request_stop();
    EXPECT_FALSE(sleeper.Result().get());
  }
}

TEST(InterruptibleSleep, ReturnsAtOnceWhenStoppedBefore) {
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(SleepUntil(stop.get_token(), Clock::time_point::max()));
  EXPECT_FALSE(SleepFor(stop.get_token(), 1h));
  WaitForStop(stop.get_token());
}

}  // namespace
}  // namespace velmora
