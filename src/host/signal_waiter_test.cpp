#include "host/signal_waiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <thread>

namespace velmora::host {
namespace {

class SignalWaiterTest : public ::testing::TestWithParam<int> {};

TEST_P(SignalWaiterTest, RunsTheCallbackOnItsThreadOnce) {
  std::promise<void> called;
  auto done = called.get_future();
  int calls = 0;
  auto waiter = SignalWaiter::Start([&] {
    if (++calls == 1) called.set_value();
  });
  ASSERT_TRUE(waiter.has_value()) << waiter.error().Text();
  ASSERT_EQ(std::raise(GetParam()), 0);
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  waiter->reset();
  EXPECT_EQ(calls, 1);
}

INSTANTIATE_TEST_SUITE_P(InterruptTerminateHangUp, SignalWaiterTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP));

TEST(SignalWaiter, ASignalOnAThreadTheHostDidNotMakeStillReachesTheWaiter) {
  // Stands for a thread that a library starts with the default signal mask.
  std::promise<void> leave;
  std::thread foreign([done = leave.get_future()] {
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    done.wait();
  });
  std::promise<void> called;
  auto waiter = SignalWaiter::Start([&] { called.set_value(); });
  ASSERT_TRUE(waiter.has_value()) << waiter.error().Text();
  // Delivers the signal on a thread the host did not make, as a terminal would; it ends nothing.
  // NOLINTNEXTLINE(bugprone-bad-signal-to-kill-thread)
  ASSERT_EQ(pthread_kill(foreign.native_handle(), SIGTERM), 0);
  EXPECT_EQ(called.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  leave.set_value();
  foreign.join();
}

TEST(SignalWaiter, OnlyOneAtATimeAndNoCallWithoutASignal) {
  bool called = false;
  {
    auto first = SignalWaiter::Start([&] { called = true; });
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(SignalWaiter::Start([] {}).has_value());
  }
  EXPECT_FALSE(called);
  // Once the first is gone, another may start.
  EXPECT_TRUE(SignalWaiter::Start([] {}).has_value());
}

// The operator who starts the host under nohup asked for hang-ups to be ignored; the waiter
// must neither take that signal over nor hand it the default action (ending the host) later.
TEST(SignalWaiter, AHangUpIgnoredAtStartStaysIgnored) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &before), 0);
  bool called = false;
  {
    auto waiter = SignalWaiter::Start([&] { called = true; });
    ASSERT_TRUE(waiter.has_value()) << waiter.error().Text();
    struct sigaction now {};
    ::sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    ASSERT_EQ(std::raise(SIGHUP), 0);
  }
  struct sigaction after {};
  ::sigaction(SIGHUP, &before, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace velmora::host
