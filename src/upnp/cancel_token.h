// A cancellation token that fires on request or at a deadline, whichever comes first. The UPnP
// task hands the gateway search the host's stop token together with its own five-second limit.
#pragma once

#include <chrono>
#include <stop_token>

#include "base/error.h"

namespace velmora::upnp {

struct CancelToken {
  using Clock = std::chrono::steady_clock;

  std::stop_token stop;
  Clock::time_point deadline = Clock::time_point::max();

  // Why the token fired: a cancellation (kind cancelled) when stop was requested, otherwise the
  // deadline (kind timeout).
  Error Reason() const;
};

}  // namespace velmora::upnp
