// The offers the signalling listener has already taken, by request identifier, so that an
// offer the server keeps returning is answered once.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace velmora::webrtcconn {

class SeenOffers {
 public:
  using Clock = std::chrono::steady_clock;

  // True when `request_id` was not in the table; it is then recorded as taken at `now`.
  bool Take(const std::string& request_id, Clock::time_point now);
  // Forgets every offer taken more than `retention` before `now`.
  void Sweep(Clock::time_point now, std::chrono::milliseconds retention);

 private:
  std::mutex mutex_;
  std::map<std::string, Clock::time_point> taken_at_;
};

}  // namespace velmora::webrtcconn
