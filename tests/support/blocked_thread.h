// For tests: runs a call that is meant to block on a thread of its own, and lets the test wait
// until that thread is really asleep in the kernel before it acts, so the test orders by what
// the thread does rather than by sleeping.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace velmora::testing {

template <class T>
class BlockedThread {
 public:
  explicit BlockedThread(std::function<T()> call)
      : thread_([this, call = std::move(call)] {
          tid_.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
          result_.set_value(call());
        }) {}

  // Returns once the thread is sleeping, which after it has started can only be inside the call.
  void WaitUntilAsleep() {
    const std::string stat_path =
        "/proc/self/task/" + std::to_string(tid_.get_future().get()) + "/stat";
    for (;;) {
      std::ifstream stat(stat_path);
      std::string line;
      std::getline(stat, line);
      // The state follows the command name, which is in parentheses and may hold spaces.
      const auto close = line.rfind(')');
      if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S') return;
      std::this_thread::yield();
    }
  }

  std::future<T> Result() { return result_.get_future(); }

 private:
  std::promise<pid_t> tid_;
  std::promise<T> result_;
  std::jthread thread_;
};

}  // namespace velmora::testing
