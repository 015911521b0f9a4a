#include "transport/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include "base/fd_io.h"
#include "base/waker.h"

namespace velmora::transport {
namespace {

constexpr int kBacklog = 128;
// How often a waiting dial looks at its stop token.
constexpr auto kStopPollInterval = std::chrono::milliseconds(50);

struct HostPort {
  std::string host;
  std::uint16_t port;
};

Result<HostPort> splitHostPort(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return fail("address {}: missing port", address);
  const std::string_view port_text = address.substr(colon + 1);
  unsigned port = 0;
  const auto [end, ec] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() ||
      port > 65535) {
    return fail("address {}: invalid port", address);
  }
  return HostPort{std::string(address.substr(0, colon)), static_cast<std::uint16_t>(port)};
}

// The IPv4 addresses that `host` names: a literal as it stands, a name through the resolver.
Result<std::vector<sockaddr_in>> resolveIPv4(const HostPort& target) {
  sockaddr_in literal{};
  literal.sin_family = AF_INET;
  literal.sin_port = htons(target.port);
  if (target.host.empty()) return std::vector{literal};  // ":port" means all local addresses
  if (inet_pton(AF_INET, target.host.c_str(), &literal.sin_addr) == 1) {
    return std::vector{literal};
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = getaddrinfo(target.host.c_str(), nullptr, &hints, &found); rc != 0) {
    return fail("lookup {}: {}", target.host, gai_strerror(rc));
  }
  std::vector<sockaddr_in> addresses;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    sockaddr_in a = *reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
    a.sin_port = htons(target.port);
    addresses.push_back(a);
  }
  freeaddrinfo(found);
  if (addresses.empty()) return fail("lookup {}: no IPv4 address", target.host);
  return addresses;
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

Result<std::unique_ptr<SocketConnection>> dialOne(const sockaddr_in& to, Clock::time_point until,
                                                  const std::stop_token& stop) {
  if (stop.stop_requested()) return fail(Error("dial cancelled", ErrorKind::cancelled));
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return failErrno();
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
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
  sockaddr_in bind_to{};
  bind_to.sin_family = AF_INET;
  bind_to.sin_port = htons(target->port);
  if (!target->host.empty() && inet_pton(AF_INET, target->host.c_str(), &bind_to.sin_addr) != 1) {
    return fail("listen {}: not an IPv4 address", address);
  }

  // Non-blocking so that accept() never waits outside poll, where close() can wake it.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return failWrap(Error::fromErrno(errno), "listen tcp {}", address);
  const int one = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&bind_to), sizeof bind_to) != 0 ||
      ::listen(fd.get(), kBacklog) != 0) {
    return failWrap(Error::fromErrno(errno), "listen tcp {}", address);
  }
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    return failWrap(Error::fromErrno(errno), "listen tcp {}", address);
  }
  auto wake = Waker::Create();
  if (!wake) return failWrap(wake.error(), "listen tcp {}", address);
  return TcpListener(std::move(fd), std::move(*wake), ntohs(bound.sin_port));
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
  auto addresses = resolveIPv4(*target);
  if (!addresses) return failWrap(addresses.error(), "dial tcp {}", address);
  std::optional<Error> last;
  for (const sockaddr_in& to : *addresses) {
    auto conn = dialOne(to, until, stop);
    if (conn) return conn;
    if (conn.error().is(ErrorKind::timeout) || conn.error().is(ErrorKind::cancelled)) {
      return failWrap(conn.error(), "dial tcp {}", address);
    }
    last = conn.error();
  }
  return failWrap(*last, "dial tcp {}", address);
}

}  // namespace velmora::transport
