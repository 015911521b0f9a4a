// What a running process holds, from /proc: open descriptors, threads and memory. For load
// tests that check a process gives back what a burst of clients made it take.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "base/error.h"

namespace velmora::testing {

struct ProcessStats {
  std::int64_t descriptors = 0;
  std::int64_t threads = 0;
  std::int64_t rss_kib = 0;       // resident now (VmRSS)
  std::int64_t peak_rss_kib = 0;  // resident at most so far (VmHWM)
};

Result<ProcessStats> ReadProcessStats(pid_t pid);

// Lowers the process's peak resident size (VmHWM) to what it holds now, so that the next reading
// shows the peak of what happens from here on.
Result<void> ResetPeakRSS(pid_t pid);

}  // namespace velmora::testing
