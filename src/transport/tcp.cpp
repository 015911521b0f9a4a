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

Result<HostPort> splitHostPort(std::string_view address) {
  std::string_view host;
  std::string_view port_text;
  const bool bracketed = address.starts_with('[');
  if (bracketed) {
    const auto close = address.find(']');
    if (close == std::string_view::npos) return fail("address {}: missing ']'", address);
    if (close + 1 == address.size() || address[close + 1] != ':') {
      return fail("address {}: missing port", address);
    }
    host = address.substr(1, close - 1);
    port_text = address.substr(close + 2);
  } else {
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return fail("address {}: missing port", address);
    host = address.substr(0, colon);
    port_text = address.substr(colon + 1);
    if (host.find_first_of("[]:") != std::string_view::npos) {
      return fail("address {}: too many colons (an IPv6 address goes in brackets)", address);
    }
  }
  unsigned port = 0;
  const auto [end, ec] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() ||
      port > 65535) {
    return fail("address {}: invalid port", address);
  }
  return HostPort{std::string(host), static_cast<std::uint16_t>(port), bracketed};
}

// The address of an IPv4 literal, or of an IPv6 literal given in brackets; nothing for a name.
// An empty host means every local IPv4 address.
Result<std::optional<SocketAddress>> literalAddress(const HostPort& target) {
  SocketAddress address;
  if (target.bracketed) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(target.port);
    address.length = sizeof(sockaddr_in6);
    if (inet_pton(AF_INET6, target.host.c_str(), &in6->sin6_addr) != 1) {
      return fail("address [{}]: not an IPv6 address", target.host);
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

Result<std::vector<SocketAddress>> resolve(const HostPort& target, Clock::time_point until,
                                           const std::stop_token& stop) {
  auto literal = literalAddress(target);
  if (!literal) return fail(literal.error());
  if (*literal) return std::vector{**literal};
  return LookUpName(target.host, target.port, until, stop);
}

void setNoDelay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Waits for a non-blocking connect on `fd` to finish, until `until` or a stop request.
Result<void> waitConnected(int fd, Clock::time_point until, const std::stop_token& stop) {
  for (;;) {
    if (stop.stop_requested()) return fail(Error("dial cancelled", ErrorKind::cancelled));
    const auto now = Clock::now();
    if (now >= until) return fail(Error("i/o timeout", ErrorKind::timeout));
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    if (stop.stop_possible()) wait = std::min(wait, kStopPollInterval);
    auto readiness = PollReady(fd, POLLOUT, static_cast<int>(wait.count()));
    if (!readiness) return fail(readiness.error());
    if (*readiness != Readiness::ready) continue;
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) return failErrno();
    if (so_error != 0) return fail(Error::fromErrno(so_error));
    return {};
  }
}

Result<std::unique_ptr<SocketConnection>> dialOne(const SocketAddress& to, Clock::time_point until,
                                                  const std::stop_token& stop) {
  if (stop.stop_requested()) return fail(Error("dial cancelled", ErrorKind::cancelled));
  UniqueFd fd(::socket(to.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return failErrno();
  if (::connect(fd.get(), to.get(), to.length) != 0) {
    if (errno != EINPROGRESS) return failErrno();
    if (auto done = waitConnected(fd.get(), until, stop); !done) return fail(done.error());
  }
  // SocketConnection waits with poll itself; its sockets are otherwise blocking.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return failErrno();
  setNoDelay(fd.get());
  return std::make_unique<SocketConnection>(fd.Release());
}

}  // namespace

TcpListener::TcpListener(UniqueFd fd, Waker wake, std::uint16_t port)
    : fd_(std::move(fd)), wake_(std::move(wake)), port_(port) {}

TcpListener::TcpListener(TcpListener&& other) noexcept
    : fd_(std::move(other.fd_)),
      wake_(std::move(other.wake_)),
      port_(other.port_),
      closed_(other.closed_.load()) {}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
  if (this != &other) {
    fd_ = std::move(other.fd_);
    wake_ = std::move(other.wake_);
    port_ = other.port_;
    closed_.store(other.closed_.load());
  }
  return *this;
}

TcpListener::~TcpListener() = default;

Result<TcpListener> TcpListener::Listen(std::string_view address) {
  auto target = splitHostPort(address);
  if (!target) return fail(target.error());
  auto bind_to = literalAddress(*target);
  if (!bind_to) return fail(bind_to.error());
  if (!*bind_to) return fail("listen {}: not an IP address", address);

  // Non-blocking so that accept() never waits outside poll, where close() can wake it.
  UniqueFd fd(::socket((*bind_to)->family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return failWrap(Error::fromErrno(errno), "listen tcp {}", address);
  const int one = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(fd.get(), (*bind_to)->get(), (*bind_to)->length) != 0 ||
      ::listen(fd.get(), kBacklog) != 0) {
    return failWrap(Error::fromErrno(errno), "listen tcp {}", address);
  }
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    return failWrap(Error::fromErrno(errno), "listen tcp {}", address);
  }
  // The port sits at the same place in both families' socket addresses.
  const std::uint16_t port = ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
  auto wake = Waker::Create();
  if (!wake) return failWrap(wake.error(), "listen tcp {}", address);
  return TcpListener(std::move(fd), std::move(*wake), port);
}

Result<std::unique_ptr<Connection>> TcpListener::accept() {
  const Error closed("use of closed network connection", ErrorKind::closed);
  for (;;) {
    if (closed_.load()) return fail(closed);
    const auto readiness = PollReady(fd_.get(), POLLIN, -1, wake_);
    if (!readiness) return fail(readiness.error());
    if (*readiness == Readiness::woken || closed_.load()) return fail(closed);
    if (*readiness == Readiness::nothing) continue;
    // Accepted sockets stay blocking: SocketConnection waits with poll itself.
    const int fd =
        RetryOnEintr([this] { return ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC); });
    if (fd < 0) {
      // The peer may have given up between poll and accept; that is no failure of ours.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) {
        continue;
      }
      return failErrno();
    }
    setNoDelay(fd);
    return std::make_unique<SocketConnection>(fd);
  }
}

void TcpListener::close() {
  if (closed_.exchange(true)) return;
  // Stops listening at once, so that new clients are refused instead of left in the backlog;
  // the descriptor itself stays ours until destruction, so no other socket can take its number
  // while accept() may still be looking at it.
  ::shutdown(fd_.get(), SHUT_RDWR);
  wake_.Wake();
}

Result<std::unique_ptr<SocketConnection>> DialTCP(std::string_view address,
                                                  std::chrono::milliseconds limit,
                                                  std::stop_token stop) {
  const auto until = Clock::now() + limit;
  auto target = splitHostPort(address);
  if (!target) return failWrap(target.error(), "dial tcp");
  auto addresses = resolve(*target, until, stop);
  if (!addresses) return failWrap(addresses.error(), "dial tcp {}", address);
  std::optional<Error> last;
  for (std::size_t i = 0; i < addresses->size(); ++i) {
    // An address that swallows the attempt (a family without a route, say) leaves time for
    // the ones after it: each gets its share of what is left, the last one all of it.
    const auto now = Clock::now();
    const auto left = addresses->size() - i;
    const auto share = std::max<Clock::duration>((until - now) / left, kMinAttempt);
    auto conn = dialOne((*addresses)[i], std::min(until, now + share), stop);
    if (conn) return conn;
    if (conn.error().is(ErrorKind::cancelled) || Clock::now() >= until) {
      return failWrap(conn.error(), "dial tcp {}", address);
    }
    last = conn.error();
  }
  return failWrap(*last, "dial tcp {}", address);
}

}  // namespace velmora::transport
