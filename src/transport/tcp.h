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

class TcpListener {
 public:
  // `address` as "0.0.0.0:18420", "127.0.0.1:0" or "[::1]:0" (port 0: the system picks one).
  static Result<TcpListener> Listen(std::string_view address);

  TcpListener(TcpListener&& other) noexcept;
  TcpListener& operator=(TcpListener&& other) noexcept;
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  ~TcpListener();

  // Waits for the next connection. Fails with ErrorKind::closed once close() was called.
  Result<std::unique_ptr<Connection>> accept();
  // Stops listening; a waiting accept() in another thread returns at once.
  void close();
  // The bound port.
  std::uint16_t port() const { return port_; }

 private:
  TcpListener(UniqueFd fd, Waker wake, std::uint16_t port);

  UniqueFd fd_;
  Waker wake_;  // woken by close() to end a waiting accept()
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
