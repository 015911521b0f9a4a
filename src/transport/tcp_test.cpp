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

std::span<const std::byte> bytes(std::string_view s) {
  return std::as_bytes(std::span(s));
}

TEST(Tcp, DialReachesAListenerAndBytesFlowBothWays) {
  auto listener = TcpListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(listener) << listener.error().text();
  ASSERT_NE(listener->port(), 0);
  const std::string address = fmt::format("127.0.0.1:{}", listener->port());

  auto accepted = std::async(std::launch::async, [&] { return listener->accept(); });
  auto dialled = DialTCP(address, 5s);
  ASSERT_TRUE(dialled) << dialled.error().text();
  auto server = accepted.get();
  ASSERT_TRUE(server) << server.error().text();

  EXPECT_EQ((*dialled)->remoteAddress(), address);
  EXPECT_EQ((*server)->localAddress(), address);
  EXPECT_EQ((*server)->remoteAddress(), (*dialled)->localAddress());

  ASSERT_TRUE((*dialled)->write(bytes("ping")));
  std::array<std::byte, 4> buf{};
  ASSERT_TRUE(readFull(**server, buf));
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size()), "ping");
  ASSERT_TRUE((*server)->write(bytes("pong")));
  ASSERT_TRUE(readFull(**dialled, buf));
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size()), "pong");
}

TEST(Tcp, DialByNameResolves) {
  auto listener = TcpListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(listener);
  auto dialled = DialTCP(fmt::format("localhost:{}", listener->port()), 5s);
  ASSERT_TRUE(dialled) << dialled.error().text();
}

TEST(Tcp, AnIPv6LiteralInBracketsIsListenedOnAndDialled) {
  auto listener = TcpListener::Listen("[::1]:0");
  ASSERT_TRUE(listener) << listener.error().text();
  auto dialled = DialTCP(fmt::format("[::1]:{}", listener->port()), 5s);
  ASSERT_TRUE(dialled) << dialled.error().text();
  auto server = listener->accept();
  ASSERT_TRUE(server) << server.error().text();
  EXPECT_EQ((*server)->remoteAddress().rfind("[::1]:", 0), 0u) << (*server)->remoteAddress();
}

TEST(Tcp, AddressesThatAreNeitherNameNorLiteralAreRefused) {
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
    EXPECT_EQ(dialled.error().text(), c.error);
    EXPECT_FALSE(TcpListener::Listen(c.address)) << c.address;
  }
}

TEST(Tcp, CloseFromAnotherThreadEndsAWaitingAccept) {
  auto listener = TcpListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(listener);
  const std::uint16_t port = listener->port();
  auto accepted = std::async(std::launch::async, [&] { return listener->accept(); });
  listener->close();
  auto result = accepted.get();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(ErrorKind::closed)) << result.error().text();

  auto again = listener->accept();
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is(ErrorKind::closed));
  // A closed listener no longer takes connections into its backlog.
  EXPECT_FALSE(DialTCP(fmt::format("127.0.0.1:{}", port), 5s));
}

TEST(Tcp, ListenRejectsBadAddressesAndTakenPorts) {
  auto taken = TcpListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(taken);
  for (const std::string& address :
       {std::string("127.0.0.1"), std::string("127.0.0.1:port"), std::string("127.0.0.1:70000"),
        std::string("localhost:0"), fmt::format("127.0.0.1:{}", taken->port())}) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(TcpListener::Listen(address));
  }
}

// A burst of clients must find room in the listener's queue while nothing accepts them (the
// host's accept loop starting a task for each of a thousand peers, say). A request the queue
// has no room for is dropped, and its client waits a second or more for each retry.
TEST(Tcp, ABurstOfConnectionsWaitsInTheQueueWhileNoneIsAccepted) {
  auto listener = TcpListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(listener) << listener.error().text();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(listener->port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<UniqueFd> clients;
  for (int i = 0; i < 500; ++i) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(fd);
    // On loopback a queued connection is made within connect(); a dropped request would wait
    // for its retry, which this limit turns into a failure instead of a long wait.
    const timeval limit{.tv_sec = 5, .tv_usec = 0};
    ASSERT_EQ(::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit), 0);
    ASSERT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0)
        << "connection " << i << " was not queued: " << std::strerror(errno);
    clients.push_back(std::move(fd));
  }
}

TEST(Tcp, DialToAClosedPortFailsAtOnce) {
  std::uint16_t port = 0;
  {
    auto listener = TcpListener::Listen("127.0.0.1:0");
    ASSERT_TRUE(listener);
    port = listener->port();
  }
  auto dialled = DialTCP(fmt::format("127.0.0.1:{}", port), 30s);
  ASSERT_FALSE(dialled);
  EXPECT_EQ(dialled.error().errnoValue(), ECONNREFUSED) << dialled.error().text();
}

// A listening socket that never accepts, with its one backlog place taken: further connection
// attempts stay unanswered, as to a host that drops them.
struct UnansweringPeer {
  UniqueFd fd;
  std::unique_ptr<SocketConnection> first;
  std::string address;
  UnansweringPeer() {
    fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(::listen(fd.get(), 0), 0);
    EXPECT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
    address = fmt::format("127.0.0.1:{}", ntohs(addr.sin_port));
    auto dialled = DialTCP(address, 5s);
    EXPECT_TRUE(dialled);
    if (dialled) first = std::move(*dialled);
  }
};

TEST(Tcp, DialGivesUpAtItsLimitOrWhenStopped) {
  UnansweringPeer peer;
  auto timed_out = DialTCP(peer.address, 100ms);
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().is(ErrorKind::timeout)) << timed_out.error().text();

  std::stop_source stop;
  auto dialling =
      std::async(std::launch::async, [&] { return DialTCP(peer.address, 60s, stop.get_token()); });
  stop.request_stop();
  auto stopped = dialling.get();
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is(ErrorKind::cancelled)) << stopped.error().text();
}

}  // namespace
}  // namespace velmora::transport
