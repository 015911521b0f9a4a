// TCP listening and dialling over IPv4 and IPv6.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string_view>

#include "base/error.h"
#include "base/unique_fd.h"
#include "base/waker.h"
#include "transport/connection.h"
#include "transport/socket_connection.h"

namespace velmora::transport {

class TCPListener {
 public:
  // `address` as "0.0.0.0:18420", "127.0.0.1:0" or "[::1]:0" (port 0: the system picks one).
  static Result<TCPListener> Listen(std::string_view address);

  TCPListener(TCPListener&& other) noexcept;
  TCPListener& operator=(TCPListener&& other) noexcept;
  TCPListener(const TCPListener&) = delete;
  TCPListener& operator=(const TCPListener&) = delete;
  ~TCPListener();

  // Waits for the next connection. Fails with ErrorKind::closed once Close() was called.
  Result<std::unique_ptr<Connection>> Accept();
  // Stops listening; a waiting Accept() in another thread returns at once.
  void Close();
  // The bound port.
  std::uint16_t Port() const { return port_; }

 private:
  TCPListener(UniqueFd fd, Waker wake, std::uint16_t port);

  UniqueFd fd_;
  Waker wake_;  // woken by Close() to end a waiting Accept()
  std::uint16_t port_ = 0;
  std::atomic<bool> closed_{false};
};

// Dials "host:port" (a name, an IPv4 literal, or an IPv6 literal in brackets) within `limit`,
// the name lookup included; stops early with ErrorKind::cancelled when `stop` fires. A name's
// IPv6 and IPv4 addresses are tried in the order the system prefers.
Result<std::unique_ptr<SocketConnection>> DialTCP(std::string_view address,
                                                  std::chrono::milliseconds limit,
                                                  std::stop_token stop = {});

}  // namespace velmora::transport
