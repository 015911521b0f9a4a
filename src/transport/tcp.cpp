#include "transport/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/fd_io.h"
#include "base/waker.h"
#include "transport/name_lookup.h"

namespace velmora::transport {
namespace {

// Room for a burst of clients while the accept loop is busy starting tasks: a request that finds
// the queue full is dropped and its client retries only after a second or more. The kernel caps
// this at net.core.somaxconn.
constexpr int kBacklog = 4096;
// How often a waiting dial looks at its stop token.
constexpr auto kStopPollInterval = std::chrono::milliseconds(50);
// The least time one of several addresses gets before the next is tried.
constexpr auto kMinAttempt = std::chrono::seconds(2);

struct HostPort {
  std::string host;
  std::uint16_t port;
  bool bracketed;  // "[host]:port", the form an IPv6 literal takes
};

Result<HostPort> SplitHostPort(std::string_view address) {
  std::string_view host;
  std::string_view port_text;
  const bool bracketed = address.starts_with('[');
  if (bracketed) {
    const auto close = address.find(']');
    if (close == std::string_view::npos) return Fail("address {}: missing ']'", address);
    if (close + 1 == address.size() || address[close + 1] != ':') {
      return Fail("address {}: missing port", address);
    }
    host = address.substr(1, close - 1);
    port_text = address.substr(close + 2);
  } else {
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return Fail("address {}: missing port", address);
    host = address.substr(0, colon);
    port_text = address.substr(colon + 1);
    if (host.find_first_of("[]:") != std::string_view::npos) {
      return Fail("address {}: too many colons (an IPv6 address goes in brackets)", address);
    }
  }
  unsigned port = 0;
  const auto [end, ec] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() ||
      port > 65535) {
    return Fail("address {}: invalid port", address);
  }
  return HostPort{std::string(host), static_cast<std::uint16_t>(port), bracketed};
}

// The address of an IPv4 literal, or of an IPv6 literal given in brackets; nothing for a name.
// An empty host means every local IPv4 address.
Result<std::optional<SocketAddress>> LiteralAddress(const HostPort& target) {
  SocketAddress address;
  if (target.bracketed) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(target.port);
    address.length = sizeof(sockaddr_in6);
    if (inet_pton(AF_INET6, target.host.c_str(), &in6->sin6_addr) != 1) {
      return Fail("address [{}]: not an IPv6 address", target.host);
    }
    return address;
  }
  auto* in = reinterpret_cast<sockaddr_in*>(&address.storage);
  in->sin_family = AF_INET;
  in->sin_port = htons(target.port);
  address.length = sizeof(sockaddr_in);
  if (target.host.empty() || inet_pton(AF_INET, target.host.c_str(), &in->sin_addr) == 1) {
    return address;
  }
  return std::nullopt;
}

Result<std::vector<SocketAddress>> Resolve(const HostPort& target, Clock::time_point until,
                                           const std::stop_token& stop) {
  auto literal = LiteralAddress(target);
  if (!literal) return Fail(literal.error());
  if (*literal) return std::vector{**literal};
  return LookUpName(target.host, target.port, until, stop);
}

void SetNoDelay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Waits for a non-blocking connect on `fd` to finish, until `until` or a stop request.
Result<void> WaitConnected(int fd, Clock::time_point until, const std::stop_token& stop) {
  for (;;) {
    if (stop.stop_requested()) return Fail(Error("dial cancelled", ErrorKind::cancelled));
    const auto now = Clock::now();
    if (now >= until) return Fail(Error("i/o timeout", ErrorKind::timeout));
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    if (stop.stop_possible()) wait = std::min(wait, kStopPollInterval);
    auto readiness = PollReady(fd, POLLOUT, static_cast<int>(wait.count()));
    if (!readiness) return Fail(readiness.error());
    if (*readiness != Readiness::ready) continue;
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) return FailErrno();
    if (so_error != 0) return Fail(Error::FromErrno(so_error));
    return {};
  }
}

Result<std::unique_ptr<SocketConnection>> DialOne(const SocketAddress& to, Clock::time_point until,
                                                  const std::stop_token& stop) {
  if (stop.stop_requested()) return Fail(Error("dial cancelled", ErrorKind::cancelled));
  UniqueFd fd(::socket(to.Family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return FailErrno();
  if (::connect(fd.Get(), to.Get(), to.length) != 0) {
    if (errno != EINPROGRESS) return FailErrno();
    if (auto done = WaitConnected(fd.Get(), until, stop); !done) return Fail(done.error());
  }
  // SocketConnection waits with poll itself; its sockets are otherwise blocking.
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return FailErrno();
  SetNoDelay(fd.Get());
  return std::make_unique<SocketConnection>(fd.Release());
}

}  // namespace

TCPListener::TCPListener(UniqueFd fd, Waker wake, std::uint16_t port)
    : fd_(std::move(fd)), wake_(std::move(wake)), port_(port) {}

TCPListener::TCPListener(TCPListener&& other) noexcept
    : fd_(std::move(other.fd_)),
      wake_(std::move(other.wake_)),
      port_(other.port_),
      closed_(other.closed_.load()) {}

TCPListener& TCPListener::operator=(TCPListener&& other) noexcept {
  if (this != &other) {
    fd_ = std::move(other.fd_);
    wake_ = std::move(other.wake_);
    port_ = other.port_;
    closed_.store(other.closed_.load());
  }
  return *this;
}

TCPListener::~TCPListener() = default;

Result<TCPListener> TCPListener::Listen(std::string_view address) {
  auto target = SplitHostPort(address);
  if (!target) return Fail(target.error());
  auto bind_to = LiteralAddress(*target);
  if (!bind_to) return Fail(bind_to.error());
  if (!*bind_to) return Fail("listen {}: not an IP address", address);

  // Non-blocking so that Accept() never waits outside poll, where Close() can wake it.
  UniqueFd fd(::socket((*bind_to)->Family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return FailWrap(Error::FromErrno(errno), "listen tcp {}", address);
  const int one = 1;
  if (::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(fd.Get(), (*bind_to)->Get(), (*bind_to)->length) != 0 ||
      ::listen(fd.Get(), kBacklog) != 0) {
    return FailWrap(Error::FromErrno(errno), "listen tcp {}", address);
  }
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    return FailWrap(Error::FromErrno(errno), "listen tcp {}", address);
  }
  // The port sits at the same place in both families' socket addresses.
  const std::uint16_t port = ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
  auto wake = Waker::Create();
  if (!wake) return FailWrap(wake.error(), "listen tcp {}", address);
  return TCPListener(std::move(fd), std::move(*wake), port);
}

Result<std::unique_ptr<Connection>> TCPListener::Accept() {
  const Error closed("use of closed network connection", ErrorKind::closed);
  for (;;) {
    if (closed_.load()) return Fail(closed);
    const auto readiness = PollReady(fd_.Get(), POLLIN, -1, wake_);
    if (!readiness) return Fail(readiness.error());
    if (*readiness == Readiness::woken || closed_.load()) return Fail(closed);
    if (*readiness == Readiness::nothing) continue;
    // Accepted sockets stay blocking: SocketConnection waits with poll itself.
    const int fd =
        RetryOnEintr([this] { return ::accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC); });
    if (fd < 0) {
      // The peer may have given up between poll and accept; that is no failure of ours.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) {
        continue;
      }
      return FailErrno();
    }
    SetNoDelay(fd);
    return std::make_unique<SocketConnection>(fd);
  }
}

void TCPListener::Close() {
  if (closed_.exchange(true)) return;
  // Stops listening at once, so that new clients are refused instead of left in the backlog;
  // the descriptor itself stays ours until destruction, so no other socket can take its number
  // while Accept() may still be looking at it.
  ::shutdown(fd_.Get(), SHUT_RDWR);
  wake_.Wake();
}

Result<std::unique_ptr<SocketConnection>> DialTCP(std::string_view address,
                                                  std::chrono::milliseconds limit,
                                                  std::stop_token stop) {
  const auto until = Clock::now() + limit;
  auto target = SplitHostPort(address);
  if (!target) return FailWrap(target.error(), "dial tcp");
  auto addresses = Resolve(*target, until, stop);
  if (!addresses) return FailWrap(addresses.error(), "dial tcp {}", address);
  std::optional<Error> last;
  for (std::size_t i = 0; i < addresses->size(); ++i) {
    // An address that swallows the attempt (a family without a route, say) leaves time for
    // the ones after it: each gets its share of what is left, the last one all of it.
    const auto now = Clock::now();
    const auto left = addresses->size() - i;
    const auto share = std::max<Clock::duration>((until - now) / left, kMinAttempt);
    auto conn = DialOne((*addresses)[i], std::min(until, now + share), stop);
    if (conn) return conn;
    if (conn.error().Is(ErrorKind::cancelled) || Clock::now() >= until) {
      return FailWrap(conn.error(), "dial tcp {}", address);
    }
    last = conn.error();
  }
  return FailWrap(*last, "dial tcp {}", address);
}

}  // namespace velmora::transport
