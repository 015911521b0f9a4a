/*
 * Implements a stream connection whose Read() and Write() try the socket without blocking, call
 * WaitReady() when it is not ready, and then try again. WaitReady() applies the idle limit and the
 * deadline, which the setters change under limits_mutex_. Close() sets closed_ before it wakes
 * waiters, and the waiting and transfer loops test that flag, so a local close is reported as
 * closed and not as an end of stream or a timeout.
 */
#include "transport/socket_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/fd_io.h"

namespace velmora::transport {
namespace {

std::string FormatAddress(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return fmt::format("{}:{}", host, ntohs(in->sin_port));
  }
  if (ss.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    // Brackets keep the address's own colons apart from the port's, as in [::1]:9000.
    return fmt::format("[{}]:{}", host, ntohs(in6->sin6_port));
  }
  return "local";
}

Error ClosedError() {
  return Error("use of closed network connection", ErrorKind::closed);
}

}  // namespace

// Without a waker (no descriptor to be had) the connection still works; a Close() from another
// thread then ends a wait through the shutdown of the socket alone.
SocketConnection::SocketConnection(int fd) : fd_(fd), wake_(Waker::Create().value_or(Waker())) {}

SocketConnection::~SocketConnection() = default;

void SocketConnection::SetIdleTimeout(std::chrono::milliseconds idle) {
  std::lock_guard lock(limits_mutex_);
  idle_ = idle;
}

void SocketConnection::SetDeadline(std::optional<Clock::time_point> deadline) {
  std::lock_guard lock(limits_mutex_);
  deadline_ = deadline;
}

Result<void> SocketConnection::WaitReady(short events) {
  std::chrono::milliseconds idle;
  std::optional<Clock::time_point> deadline;
  {
    // The limits are copied so that the lock is not held while polling; a setter called during the
    // wait affects only the next one.
    std::lock_guard lock(limits_mutex_);
    idle = idle_;
    deadline = deadline_;
  }
  // Taken once, so that a poll that returns early does not extend the idle limit. The next call
  // starts a new count.
  const auto start = Clock::now();
  for (;;) {
    if (closed_.load()) return Fail(ClosedError());
    int timeout_ms = -1;
    const auto now = Clock::now();
    std::optional<Clock::time_point> until;
    if (idle.count() > 0) until = start + idle;
    if (deadline) until = until ? std::min(*until, *deadline) : *deadline;
    if (until) {
      if (now >= *until) return Fail(Error("i/o timeout", ErrorKind::timeout));
      // Rounded up: with 0.4 ms left, cutting off would give 0, and poll would return at once
      // again and again until the limit passed.
      timeout_ms =
          static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*until - now).count());
    }
    const auto readiness = PollReady(fd_.Get(), events, timeout_ms, wake_);
    if (!readiness) return Fail(readiness.error());
    if (*readiness == Readiness::woken || closed_.load()) return Fail(ClosedError());
    if (*readiness == Readiness::ready) return {};
  }
}

// Both directions try the system call first and wait only when the socket is not ready, so a
// busy transfer costs one system call per buffer.
Result<std::size_t> SocketConnection::Read(std::span<std::byte> buf) {
  // Nothing to wait for: recv() into no space would otherwise wait for data it cannot take.
  if (buf.empty()) return closed_.load() ? Fail(ClosedError()) : Result<std::size_t>(0);
  for (;;) {
    if (closed_.load()) return Fail(ClosedError());
    const ssize_t n =
        RetryOnEintr([&] { return ::recv(fd_.Get(), buf.data(), buf.size(), MSG_DONTWAIT); });
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) {
      // recv() also returns 0 after our own Close() has shut the socket down; the flag tells that
      // from the peer's end of stream.
      if (closed_.load()) return Fail(ClosedError());
      return Fail(Error("EOF", ErrorKind::end_of_stream));
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return FailErrno();
    if (auto ready = WaitReady(POLLIN); !ready) return Fail(ready.error());
  }
}

Result<void> SocketConnection::Write(std::span<const std::byte> data) {
  while (!data.empty()) {
    if (closed_.load()) return Fail(ClosedError());
    // MSG_NOSIGNAL turns a write to a gone peer into an EPIPE error instead of a SIGPIPE, which by
    // default ends the process.
    const ssize_t n = RetryOnEintr(
        [&] { return ::send(fd_.Get(), data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL); });
    if (n >= 0) {
      // send() may take only part of the data: if it takes 4 of 10 bytes, the next round offers
      // the remaining 6.
      data = data.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return FailErrno();
    if (auto ready = WaitReady(POLLOUT); !ready) return Fail(ready.error());
  }
  return {};
}

void SocketConnection::Close() {
  // Only the first call acts. The descriptor stays open until destruction, so its number cannot
  // pass to another socket while a reader or writer still uses it.
  if (closed_.exchange(true)) return;
  ::shutdown(fd_.Get(), SHUT_RDWR);
  wake_.Wake();
}

void SocketConnection::ShutdownWrite() {
  ::shutdown(fd_.Get(), SHUT_WR);
}

std::string SocketConnection::LocalAddress() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
  return FormatAddress(ss);
}

std::string SocketConnection::RemoteAddress() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd_.Get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
  return FormatAddress(ss);
}

Result<SocketPair> MakeSocketPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return FailErrno();
  return SocketPair{std::make_unique<SocketConnection>(fds[0]),
                    std::make_unique<SocketConnection>(fds[1])};
}

}  // namespace velmora::transport
