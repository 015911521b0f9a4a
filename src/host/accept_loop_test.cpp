/*
 * Runs the accept loop against a script instead of a listener: a call to accept takes the next
 * step and returns a socket connection or an error, sometimes requesting the stop first. The loop
 * runs on the test's own thread, so a test gets past it only if the loop ends. What is then
 * checked is that the script was used up and how many connections were handed on.
 */
#include "host/accept_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "transport/socket_connection.h"

namespace velmora::host {
namespace {

using transport::Connection;

// One scripted outcome of Accept(): a connection, or an error of some kind, optionally giving
// the stop signal just before it is returned.
struct Step {
  enum { connection, error, closed } outcome;
  bool stop_first = false;
};

struct Outcome {
  int handled = 0;
  bool loop_ended = false;
};

Outcome RunScript(std::deque<Step> script) {
  std::stop_source stop;
  std::mutex mutex;
  std::condition_variable changed;
  int handled = 0;
  std::vector<std::unique_ptr<Connection>> peers;  // keep the far ends open

  const AcceptFunction accept = [&]() -> Result<std::unique_ptr<Connection>> {
    // Reaching this means the loop went on past its expected end; the closed error makes it
    // return, so the test fails rather than hangs.
    if (script.empty()) {
      ADD_FAILURE() << "accept() called after the script ended";
      return Fail(Error("script over", ErrorKind::closed));
    }
    const Step step = script.front();
    script.pop_front();
    // Given before the outcome is returned, so the loop already sees the stop when it looks at
    // this step's result.
    if (step.stop_first) stop.request_stop();
    switch (step.outcome) {
      case Step::connection: {
        auto pair = transport::MakeSocketPair();
        if (!pair) return Fail(pair.error());
        peers.push_back(std::move(pair->second));
        return std::unique_ptr<Connection>(std::move(pair->first));
      }
      case Step::error:
        return Fail(Error("too many open files"));
      case Step::closed:
        return Fail(Error("use of closed network connection", ErrorKind::closed));
    }
    return Fail("unreachable");
  };
  const ConnectionFunction handle = [&](std::unique_ptr<Connection> c) {
    c->Close();
    std::lock_guard lock(mutex);
    ++handled;
    changed.notify_all();
  };

  RunAcceptLoop(accept, stop.get_token(), handle);
  Outcome outcome;
  outcome.loop_ended = true;
  EXPECT_TRUE(script.empty()) << "the loop ended before the script did";
  // Every connection the script produced must have been handed on.
  std::unique_lock lock(mutex);
  // One far end is kept for each connection made, so their number is what the handler should have
  // counted.
  const auto want = static_cast<int>(peers.size());
  changed.wait_for(lock, std::chrono::seconds(30), [&] { return handled >= want; });
  outcome.handled = handled;
  return outcome;
}

struct Case {
  const char* name;
  std::deque<Step> script;
  int handled;
  // Names the case in failure messages in place of a dump of its contents.
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class AcceptLoop : public ::testing::TestWithParam<Case> {};

TEST_P(AcceptLoop, EndsOnlyWhenItShould) {
  const Outcome got = RunScript(GetParam().script);
  EXPECT_TRUE(got.loop_ended);
  EXPECT_EQ(got.handled, GetParam().handled);
}

// In the first script only the last error comes with a stop, so both earlier errors are retried
// and two connections get through. In the second the stop arrives with a successful accept: that
// connection is still handed on, and the error after it ends the loop.
INSTANTIATE_TEST_SUITE_P(Scripts, AcceptLoop,
                         ::testing::Values(Case{"ErrorsWithoutStopAreRetried",
                                                {{Step::error},
                                                 {Step::connection},
                                                 {Step::error},
                                                 {Step::connection},
                                                 {Step::error, true}},
                                                2},
                                           Case{"StopAloneDoesNotEndWhileAcceptsSucceed",
                                                {{Step::connection, true}, {Step::error}},
                                                1},
                                           Case{"ClosedListenerEndsWithoutStop",
                                                {{Step::connection}, {Step::closed}},
                                                1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::host
