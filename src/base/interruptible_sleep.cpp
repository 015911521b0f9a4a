/*
 * Waits on a condition variable that nobody notifies, so that only the stop token or the deadline
 * ends the wait.
 */
#include "base/interruptible_sleep.h"

#include <condition_variable>
#include <mutex>

namespace velmora {

bool SleepUntil(std::stop_token stop, std::chrono::steady_clock::time_point deadline) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  const auto stopped = [&stop] { return stop.stop_requested(); };
  // Converting time_point::max() into the wait's own clock would overflow.
  if (deadline == std::chrono::steady_clock::time_point::max()) {
    wake.wait(lock, stop, stopped);
    return false;
  }
  // wait_until returns the predicate's last value, true once stopped, hence the negation.
  return !wake.wait_until(lock, stop, deadline, stopped);
}

}  // namespace velmora
