#include "upnp/ssdp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/fd_io.h"
#include "base/strings.h"
#include "base/unique_fd.h"
#include "base/waker.h"
#include "http/url.h"
#include "upnp/gateway.h"

namespace velmora::upnp {
namespace {

using Clock = std::chrono::steady_clock;

// Answers longer than this are cut; the headers we need come first.
constexpr std::size_t kReceiveBufferBytes = 2048;

sockaddr_in SocketAddress(in_addr addr, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr = addr;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  return sa;
}

UniqueFd OpenBoundUDPSocket(in_addr local) {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  const sockaddr_in sa = SocketAddress(local, 0);
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return UniqueFd();
  return fd;
}

void SetSendTimeout(int fd, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Our own address on the route towards the device behind `location`: connecting a UDP socket
// sends nothing but makes the kernel pick the source address. Only numeric IPv4 hosts are
// probed, so no name lookup can hold the reader up; anything else leaves the address empty.
std::string ProbeLocalAddress(const std::string& location) {
  Result<std::string> host = http::URLHost(location);
  if (!host) return {};
  const std::optional<in_addr> remote = ParseIPv4Address(*host);
  if (!remote) return {};
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  const sockaddr_in sa = SocketAddress(*remote, 80);
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return {};
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&local), &len) != 0) return {};
  return IPv4Text(local.sin_addr);
}

// Holds the first result any reader offers; later ones are dropped, so no reader ever waits.
struct ResultSlot {
  std::mutex mutex;
  std::condition_variable_any ready;
  std::optional<SearchResult> first;

  void Offer(SearchResult result) {
    {
      std::lock_guard lock(mutex);
      if (first) return;
      first = std::move(result);
    }
    ready.notify_all();
  }
};

// The sockets of one search and their readers. Destruction wakes every reader through the
// waker, joins them, and only then closes the sockets, so no reader ever touches a closed
// (and possibly reused) descriptor.
class SSDPSockets {
 public:
  explicit SSDPSockets(Waker wake) : wake_(std::move(wake)) {}
  ~SSDPSockets() {
    wake_.Wake();
    readers_.clear();
  }
  SSDPSockets(const SSDPSockets&) = delete;
  SSDPSockets& operator=(const SSDPSockets&) = delete;

  void Add(UniqueFd fd) { sockets_.push_back(std::move(fd)); }
  bool empty() const { return sockets_.empty(); }
  const std::vector<UniqueFd>& Sockets() const { return sockets_; }

  void StartReaders(Clock::time_point deadline, ResultSlot& slot) {
    for (const UniqueFd& fd : sockets_) {
      readers_.emplace_back(
          [this, sock = fd.Get(), deadline, &slot] { ReadAnswers(sock, deadline, slot); });
    }
  }

 private:
  void ReadAnswers(int sock, Clock::time_point deadline, ResultSlot& slot) const {
    std::array<char, kReceiveBufferBytes> buffer{};
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return;
      const auto readiness = PollReady(sock, POLLIN, static_cast<int>(left.count()), wake_);
      if (!readiness || *readiness == Readiness::woken) return;
      if (*readiness == Readiness::nothing) continue;
      const ssize_t n = RetryOnEintr([&] { return ::recv(sock, buffer.data(), buffer.size(), 0); });
      if (n < 0) {
        if (errno == EAGAIN) continue;
        return;
      }
      const std::string_view answer(buffer.data(), static_cast<std::size_t>(n));
      std::string location = parseHeader(answer, "LOCATION");
      if (location.empty()) continue;
      std::string local_ip = ProbeLocalAddress(location);
      slot.Offer(SearchResult{std::move(location), std::move(local_ip)});
      return;
    }
  }

  const Waker wake_;
  std::vector<UniqueFd> sockets_;
  std::vector<std::jthread> readers_;  // declared last: joined before the descriptors close
};

}  // namespace

std::string MSearchDatagram(std::string_view target) {
  return fmt::format(
      "M-SEARCH * HTTP/1.1\r\n"
      "HOST: {}:{}\r\n"
      "ST: {}\r\n"
      "MAN: \"ssdp:discover\"\r\n"
      "MX: 2\r\n"
      "\r\n",
      kSsdpGroupAddress, kSsdpPort, target);
}

std::string parseHeader(std::string_view answer, std::string_view name) {
  const std::string key = ToUpperAscii(name) + ":";
  for (std::size_t start = 0; start <= answer.size();) {
    std::size_t end = answer.find("\r\n", start);
    if (end == std::string_view::npos) end = answer.size();
    const std::string_view line = TrimSpace(answer.substr(start, end - start));
    if (line.size() >= key.size() && ToUpperAscii(line.substr(0, key.size())) == key) {
      return std::string(TrimSpace(line.substr(key.size())));
    }
    start = end + 2;
  }
  return {};
}

bool UsableHint(std::string_view hint) {
  return !hint.empty() && hint != "127.0.0.1" && ParseIPv4Address(hint).has_value();
}

Result<SearchResult> SearchGateway(const CancelToken& token, std::string_view hint,
                                   const Timings& timings) {
  const std::optional<in_addr> group_ip = ParseIPv4Address(kSsdpGroupAddress);
  if (!group_ip) return Fail("invalid SSDP group address {}", kSsdpGroupAddress);
  const sockaddr_in group = SocketAddress(*group_ip, kSsdpPort);

  ResultSlot slot;  // outlives the readers, which the search object joins first
  auto wake = Waker::Create();
  if (!wake) return Fail(wake.error());
  SSDPSockets search(std::move(*wake));
  if (UsableHint(hint)) {
    if (UniqueFd fd = OpenBoundUDPSocket(*ParseIPv4Address(hint))) search.Add(std::move(fd));
  }
  if (UniqueFd fd = OpenBoundUDPSocket(in_addr{htonl(INADDR_ANY)})) search.Add(std::move(fd));
  if (search.empty()) return Fail("could not create UDP socket for UPnP SSDP");

  const Clock::time_point socket_deadline = Clock::now() + timings.ssdp_socket_deadline;
  for (const UniqueFd& fd : search.Sockets()) {
    SetSendTimeout(fd.Get(), timings.ssdp_socket_deadline);
    for (std::string_view target : kSearchTargets) {
      const std::string datagram = MSearchDatagram(target);
      // Each search goes out once; a lost datagram is covered by the other targets and sockets.
      (void)::sendto(fd.Get(), datagram.data(), datagram.size(), MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&group), sizeof group);
    }
  }

  search.StartReaders(socket_deadline, slot);
  const Clock::time_point wait_deadline = Clock::now() + timings.ssdp_wait;
  const bool token_first = token.deadline < wait_deadline;
  std::unique_lock lock(slot.mutex);
  const bool got =
      slot.ready.wait_until(lock, token.stop, token_first ? token.deadline : wait_deadline,
                            [&] { return slot.first.has_value(); });
  if (got) return std::move(*slot.first);
  if (token.stop.stop_requested() || token_first) return std::unexpected(token.Reason());
  return Fail("no UPnP-enabled gateway router detected");
}

}  // namespace velmora::upnp
