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

std::string formatAddress(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return fmt::format("{}:{}", host, ntohs(in->sin_port));
  }
  if (ss.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return fmt::format("[{}]:{}", host, ntohs(in6->sin6_port));
  }
  return "local";
}

Error closedError() {
  return Error("use of closed network connection", ErrorKind::closed);
}

}  // namespace

// Without a waker (no descriptor to be had) the connection still works; a close() from another
// thread then ends a wait through the shutdown of the socket alone.
SocketConnection::SocketConnection(int fd) : fd_(fd), wake_(Waker::Create().value_or(Waker())) {}

SocketConnection::~SocketConnection() = default;

void SocketConnection::setIdleTimeout(std::chrono::milliseconds idle) {
  std::lock_guard lock(limits_mutex_);
  idle_ = idle;
}

void SocketConnection::setDeadline(std::optional<Clock::time_point> deadline) {
  std::lock_guard lock(limits_mutex_);
  deadline_ = deadline;
}

Result<void> SocketConnection::waitReady(short events) {
  std::chrono::milliseconds idle;
  std::optional<Clock::time_point> deadline;
  {
    std::lock_guard lock(limits_mutex_);
    idle = idle_;
    deadline = deadline_;
  }
  const auto start = Clock::now();
  for (;;) {
    if (closed_.load()) return fail(closedError());
    int timeout_ms = -1;
    const auto now = Clock::now();
    std::optional<Clock::time_point> until;
    if (idle.count() > 0) until = start + idle;
    if (deadline) until = until ? std::min(*until, *deadline) : *deadline;
    if (until) {
      if (now >= *until) return fail(Error("i/o timeout", ErrorKind::timeout));
      timeout_ms =
          static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*until - now).count());
    }
    const auto readiness = PollReady(fd_.get(), events, timeout_ms, wake_);
    if (!readiness) return fail(readiness.error());
    if (*readiness == Readiness::woken || closed_.load()) return fail(closedError());
    if (*readiness == Readiness::ready) return {};
  }
}

// Both directions try the system call first and wait only when the socket is not ready, so a
// busy transfer costs one system call per buffer.
Result<std::size_t> SocketConnection::read(std::span<std::byte> buf) {
  // Nothing to wait for: recv() into no space would otherwise wait for data it cannot take.
  if (buf.empty()) return closed_.load() ? fail(closedError()) : Result<std::size_t>(0);
  for (;;) {
    if (closed_.load()) return fail(closedError());
    const ssize_t n =
        RetryOnEintr([&] { return ::recv(fd_.get(), buf.data(), buf.size(), MSG_DONTWAIT); });
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) {
      if (closed_.load()) return fail(closedError());
      return fail(Error("EOF", ErrorKind::end_of_stream));
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return failErrno();
    if (auto ready = waitReady(POLLIN); !ready) return fail(ready.error());
  }
}

Result<void> SocketConnection::write(std::span<const std::byte> data) {
  while (!data.empty()) {
    if (closed_.load()) return fail(closedError());
    const ssize_t n = RetryOnEintr(
        [&] { return ::send(fd_.get(), data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL); });
    if (n >= 0) {
      data = data.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return failErrno();
    if (auto ready = waitReady(POLLOUT); !ready) return fail(ready.error());
  }
  return {};
}

void SocketConnection::close() {
  if (closed_.exchange(true)) return;
  ::shutdown(fd_.get(), SHUT_RDWR);
  wake_.Wake();
}

void SocketConnection::shutdownWrite() {
  ::shutdown(fd_.get(), SHUT_WR);
}

std::string SocketConnection::localAddress() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
  return formatAddress(ss);
}

std::string SocketConnection::remoteAddress() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd_.get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
  return formatAddress(ss);
}

Result<SocketPair> makeSocketPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return failErrno();
  return SocketPair{std::make_unique<SocketConnection>(fds[0]),
                    std::make_unique<SocketConnection>(fds[1])};
}

}  // namespace velmora::transport
