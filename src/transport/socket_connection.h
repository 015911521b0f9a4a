// A Connection over a connected stream socket (TCP, or a Unix socket pair in tests).
#pragma once

#include <atomic>
#include <mutex>

#include "base/unique_fd.h"
#include "base/waker.h"
#include "transport/connection.h"

namespace velmora::transport {

class SocketConnection final : public Connection {
 public:
  // Takes ownership of `fd`, a connected stream socket.
  explicit SocketConnection(int fd);
  ~SocketConnection() override;
  SocketConnection(const SocketConnection&) = delete;
  SocketConnection& operator=(const SocketConnection&) = delete;

  Result<std::size_t> Read(std::span<std::byte> buf) override;
  Result<void> Write(std::span<const std::byte> data) override;
  void Close() override;
  std::string LocalAddress() const override;
  std::string RemoteAddress() const override;
  void SetIdleTimeout(std::chrono::milliseconds idle) override;
  void SetDeadline(std::optional<Clock::time_point> deadline) override;

  // Ends our sending direction only; the peer reads a clean end of stream.
  void ShutdownWrite();

 private:
  // Waits until the socket is ready for `events`, within the idle limit and the deadline.
  Result<void> WaitReady(short events);

  UniqueFd fd_;
  Waker wake_;  // woken by Close() to unblock waiters
  std::atomic<bool> closed_{false};
  mutable std::mutex limits_mutex_;
  std::chrono::milliseconds idle_{0};
  std::optional<Clock::time_point> deadline_;
};

// Two connected SocketConnections (a Unix socket pair), for tests and in-process plumbing.
struct SocketPair {
  std::unique_ptr<SocketConnection> first;
  std::unique_ptr<SocketConnection> second;
};
Result<SocketPair> MakeSocketPair();

}  // namespace velmora::transport
