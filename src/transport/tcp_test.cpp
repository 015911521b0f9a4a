/*
 * Exercises the listener and the dialler against each other over loopback sockets, with no mock in
 * between. Listeners bind port 0 and the tests read the chosen port back, so parallel runs do not
 * collide. Raw socket calls stand in where a test needs control of the kernel's queue: a burst
 * that nobody accepts, and a peer that never answers. Since the kernel completes a connection
 * before Accept() takes it, several tests dial first and accept later, or not at all.
 */
#include "transport/tcp.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace velmora::transport {
namespace {

using namespace std::chrono_literals;

// The view's length leaves out a literal's terminating NUL, so "ping" gives 4 bytes. The span
// borrows the characters and must not outlive them.
std::span<const std::byte> Bytes(std::string_view s) {
  return std::as_bytes(std::span(s));
}

TEST(TCP, DialReachesAListenerAndBytesFlowBothWays) {
  auto listener = TCPListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(listener) << listener.error().Text();
  ASSERT_NE(listener->Port(), 0);
  const std::string address = fmt::format("127.0.0.1:{}", listener->Port());

  auto accepted = std::async(std::launch::async, [&] { return listener->Accept(); });
  auto dialled = DialTCP(address, 5s);
  ASSERT_TRUE(dialled) << dialled.error().Text();
  auto server = accepted.get();
  ASSERT_TRUE(server) << server.error().Text();

  EXPECT_EQ((*dialled)->RemoteAddress(), address);
  EXPECT_EQ((*server)->LocalAddress(), address);
  // The client's port is chosen by the system, so the two ends can only be compared with each
  // other.
  EXPECT_EQ((*server)->RemoteAddress(), (*dialled)->LocalAddress());

  ASSERT_TRUE((*dialled)->Write(Bytes("ping")));
  std::array<std::byte, 4> buf{};
  // TCP keeps no message boundaries: the four bytes may arrive in pieces, so one plain read might
  // return fewer.
  ASSERT_TRUE(ReadFull(**server, buf));
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size()), "ping");
  ASSERT_TRUE((*server)->Write(Bytes("pong")));
  ASSERT_TRUE(ReadFull(**dialled, buf));
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size()), "pong");
}

TEST(TCP, DialByNameResolves) {
  auto listener = TCPListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(listener);
  // The listener is IPv4 only. Where localhost also resolves to ::1, the dial has to get past that
  // address to succeed.
  auto dialled = DialTCP(fmt::format("localhost:{}", listener->Port()), 5s);
  ASSERT_TRUE(dialled) << dialled.error().Text();
}

TEST(TCP, AnIPv6LiteralInBracketsIsListenedOnAndDialled) {
  auto listener = TCPListener::Listen("[::1]:0");
  ASSERT_TRUE(listener) << listener.error().Text();
  auto dialled = DialTCP(fmt::format("[::1]:{}", listener->Port()), 5s);
  ASSERT_TRUE(dialled) << dialled.error().Text();
  auto server = listener->Accept();
  ASSERT_TRUE(server) << server.error().Text();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // client's port after it varies.
  EXPECT_EQ((*server)->RemoteAddress().rfind("[::1]:", 0), 0u) << (*server)->RemoteAddress();
}

TEST(TCP, AddressesThatAreNeitherNameNorLiteralAreRefused) {
  const struct {
    std::string_view address;
    std::string_view error;
  } cases[] = {
      {"::1:9000",
       "dial tcp: address ::1:9000: too many colons (an IPv6 address goes in brackets)"},
      {"[127.0.0.1]:9000", "dial tcp [127.0.0.1]:9000: address [127.0.0.1]: not an IPv6 address"},
      {"[::1]", "dial tcp: address [::1]: missing port"},
      {"[::1]:x", "dial tcp: address [::1]:x: invalid port"},
  };
  for (const auto& c : cases) {
    auto dialled = DialTCP(c.address, 1s);
    ASSERT_FALSE(dialled) << c.address;
    EXPECT_EQ(dialled.error().Text(), c.error);
    // Only the refusal is checked here, because the expected texts carry the dialler's "dial tcp"
    // prefix.
    EXPECT_FALSE(TCPListener::Listen(c.address)) << c.address;
  }
}

TEST(TCP, CloseFromAnotherThreadEndsAWaitingAccept) {
  auto listener = TCPListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(listener);
  const std::uint16_t port = listener->Port();
  auto accepted = std::async(std::launch::async, [&] { return listener->Accept(); });
  // Close() may run before or after the other thread enters Accept(); both orders must end in the
  // closed error.
  listener->Close();
  auto result = accepted.get();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(ErrorKind::closed)) << result.error().Text();

  auto again = listener->Accept();
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(ErrorKind::closed));
  // A closed listener no longer takes connections into its backlog.
  EXPECT_FALSE(DialTCP(fmt::format("127.0.0.1:{}", port), 5s));
}

TEST(TCP, ListenRejectsBadAddressesAndTakenPorts) {
  auto taken = TCPListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(taken);
  // In turn: no port, a port that is not a number, one above 65535, a name where a literal is
  // needed, and the port `taken` still holds.
  for (const std::string& address :
       {std::string("127.0.0.1"), std::string("127.0.0.1:port"), std::string("127.0.0.1:70000"),
        std::string("localhost:0"), fmt::format("127.0.0.1:{}", taken->Port())}) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(TCPListener::Listen(address));
  }
}

// A burst of clients must find room in the listener's queue while nothing accepts them (the
// host's accept loop starting a task for each of a thousand peers, say). A request the queue
// has no room for is dropped, and its client waits a second or more for each retry.
TEST(TCP, ABurstOfConnectionsWaitsInTheQueueWhileNoneIsAccepted) {
  auto listener = TCPListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(listener) << listener.error().Text();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(listener->Port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<UniqueFd> clients;
  // Linux caps a listener's queue at net.core.somaxconn, so a system set well below 500 fails here
  // whatever length the listener asks for.
  for (int i = 0; i < 500; ++i) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(fd);
    // On loopback a queued connection is made within Connect(); a dropped request would wait
    // for its retry, which this limit turns into a failure instead of a long wait.
    const timeval limit{.tv_sec = 5, .tv_usec = 0};
    // On Linux the send timeout also bounds a blocking connect().
    ASSERT_EQ(::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit), 0);
    ASSERT_EQ(::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0)
        << "connection " << i << " was not queued: " << std::strerror(errno);
    clients.push_back(std::move(fd));
  }
}

TEST(TCP, DialToAClosedPortFailsAtOnce) {
  std::uint16_t port = 0;
  {
    auto listener = TCPListener::Listen("127.0.0.1:0");
    ASSERT_TRUE(listener);
    // The listener is destroyed at the end of this block, leaving a port that was valid a moment
    // ago and now has no listener.
    port = listener->Port();
  }
  auto dialled = DialTCP(fmt::format("127.0.0.1:{}", port), 30s);
  ASSERT_FALSE(dialled);
  // The error number tells a refusal from an expired limit, which would also make the dial fail.
  EXPECT_EQ(dialled.error().ErrnoValue(), ECONNREFUSED) << dialled.error().Text();
}

// A listening socket that never accepts, with its one backlog place taken: further connection
// attempts stay unanswered, as to a host that drops them.
struct UnansweringPeer {
  UniqueFd fd;
  // Keeps the connection that fills the queue open for as long as the peer exists.
  std::unique_ptr<SocketConnection> first;
  std::string address;
  UnansweringPeer() {
    // The constructor uses EXPECT checks because gtest's ASSERT macros return from the function,
    // which a constructor does not allow.
    fd.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), len), 0);
    // Linux treats the queue as full once its length exceeds the backlog, so 0 still admits one
    // connection.
    EXPECT_EQ(::listen(fd.Get(), 0), 0);
    // The port was left at 0 for bind(), so the chosen one has to be read back.
    EXPECT_EQ(::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
    address = fmt::format("127.0.0.1:{}", ntohs(addr.sin_port));
    auto dialled = DialTCP(address, 5s);
    EXPECT_TRUE(dialled);
    if (dialled) first = std::move(*dialled);
  }
};

TEST(TCP, DialGivesUpAtItsLimitOrWhenStopped) {
  UnansweringPeer peer;
  auto timed_out = DialTCP(peer.address, 100ms);
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().Is(ErrorKind::timeout)) << timed_out.error().Text();

  std::stop_source stop;
  auto dialling =
      std::async(std::launch::async, [&] { return DialTCP(peer.address, 60s, stop.get_token()); });
  // The stop may come before the dial starts or while it waits. The token remembers the request,
  // so both give cancelled, and the 60 s limit is too long to be what ended it.
  stop.request_stop();
  auto stopped = dialling.get();
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().Is(ErrorKind::cancelled)) << stopped.error().Text();
}

}  // namespace
}  // namespace velmora::transport
