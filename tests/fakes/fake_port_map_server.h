// A fake NAT-PMP and PCP server for tests of the router mapping: a UDP socket on 127.0.0.1 port
// 5351 (run it inside a private network namespace) that records every datagram and answers
// each with what the test's handler returns.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <array>
#include <optional>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"
#include "base/waker.h"

namespace velmora::fakes {

using Datagram = std::vector<std::uint8_t>;

class FakePortMapServer {
 public:
  // What to send back for a request; nothing: stay silent.
  using Handler = std::function<std::optional<Datagram>(const Datagram& request)>;

  static Result<std::unique_ptr<FakePortMapServer>> Start(Handler handler);
  ~FakePortMapServer();
  FakePortMapServer(const FakePortMapServer&) = delete;
  FakePortMapServer& operator=(const FakePortMapServer&) = delete;

  std::vector<Datagram> Requests() const;
  // Waits until at least `count` requests have arrived; false after a 30 s safety net.
  bool WaitForRequests(std::size_t count) const;

 private:
  FakePortMapServer(UniqueFd fd, Waker wake, Handler handler);
  void Serve();

  UniqueFd fd_;
  Waker wake_;
  Handler handler_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<Datagram> requests_;
  std::jthread thread_;
};

// NAT-PMP answers (RFC 6886), epoch `epoch`.
Datagram NATPMPMappingAnswer(const Datagram& request, std::uint16_t public_port,
                             std::uint32_t lifetime, std::uint16_t result = 0);
Datagram NATPMPAddressAnswer(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
// A PCP MAP answer to `request` (RFC 6887): its nonce, protocol and internal port, the given
// external port, lifetime, result and external IPv4 address.
Datagram PCPMapAnswer(const Datagram& request, std::uint16_t external_port, std::uint32_t lifetime,
                      std::uint8_t result, std::array<std::uint8_t, 4> external_ip);

}  // namespace velmora::fakes
