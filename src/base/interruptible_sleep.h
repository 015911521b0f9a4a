// Pauses of background tasks that a stop request cuts short, so that a stopping host never
// waits for a pause to run out.
#pragma once

#include <chrono>
#include <stop_token>

namespace velmora {

// Waits until `deadline` passes or `stop` fires, whichever comes first. True when the deadline
// came and the caller may go on; false when `stop` fired (also before the call). A deadline of
// time_point::max() waits for `stop` alone.
bool SleepUntil(std::stop_token stop, std::chrono::steady_clock::time_point deadline);

inline bool SleepFor(std::stop_token stop, std::chrono::steady_clock::duration pause) {
  return SleepUntil(std::move(stop), std::chrono::steady_clock::now() + pause);
}

// Waits for `stop` alone.
inline void WaitForStop(std::stop_token stop) {
  (void)SleepUntil(std::move(stop), std::chrono::steady_clock::time_point::max());
}

}  // namespace velmora
