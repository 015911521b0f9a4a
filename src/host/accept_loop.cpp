#include "host/accept_loop.h"

#include <chrono>
#include <system_error>
#include <thread>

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
      if (stop.stop_requested() || connection.error().is(ErrorKind::closed)) return;
      std::this_thread::sleep_for(kRetryPause);
      continue;
    }
    try {
      std::thread([handle, conn = std::move(*connection)]() mutable {
        handle(std::move(conn));
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: the moved-from connection was destroyed, which closed it, and
      // the client can try again.
    }
  }
}

}  // namespace velmora::host
