/*
 * Guards one table with a mutex, so polling and sweeping threads can use it together.
 */
#include "webrtcconn/seen_offers.h"

namespace velmora::webrtcconn {

bool SeenOffers::Take(const std::string& request_id, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // A repeat leaves the first time in place, so it does not prolong the retention.
  return taken_at_.try_emplace(request_id, now).second;
}

void SeenOffers::Sweep(Clock::time_point now, std::chrono::milliseconds retention) {
  std::lock_guard lock(mutex_);
  std::erase_if(taken_at_, [&](const auto& entry) { return now - entry.second > retention; });
}

}  // namespace velmora::webrtcconn
