#include "host/accept_loop.h"

#include <chrono>
#include <thread>

#include "base/interruptible_sleep.h"

namespace velmora::host {
namespace {

// Failures such as running out of file descriptors repeat at once until something frees a
// resource; without a pause the loop would spin a core while it waits for that.
constexpr auto kRetryPause = std::chrono::milliseconds(50);

}  // namespace

void RunAcceptLoop(const AcceptFunction& accept, std::stop_token stop,
                   const ConnectionFunction& handle) {
  for (;;) {
    auto connection = accept();
    if (!connection) {
      // A closed listener never accepts again, stop signal or not: retrying would spin.
      if (stop.stop_requested() || connection.error().Is(ErrorKind::closed)) return;
      (void)SleepFor(stop, kRetryPause);
      continue;
    }
    handle(std::move(*connection));
  }
}

}  // namespace velmora::host
