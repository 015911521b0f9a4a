#include "discovery/responder.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "base/unique_fd.h"

namespace velmora::discovery {
namespace {

constexpr std::uint16_t kPort = 18421;

sockaddr_in ipv4(const char* ip, std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &addr.sin_addr);
  return addr;
}

// A UDP socket bound to `ip`:`port` (0: any free port).
class UdpSocket {
 public:
  explicit UdpSocket(const char* ip = "127.0.0.1", std::uint16_t port = 0)
      : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_in addr = ipv4(ip, port);
    bound_ = ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    // A safety net against a responder that never answers, not a measure of speed.
    timeval limit{.tv_sec = 30, .tv_usec = 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  bool bound() const { return bound_; }

  void sendTo(std::uint16_t port, std::string_view data) {
    const sockaddr_in to = ipv4("127.0.0.1", port);
    ASSERT_EQ(::sendto(fd_.get(), data.data(), data.size(), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(data.size()));
  }
  // The next datagram; nullopt when none arrives (at once, unless `wait`).
  std::optional<std::string> receive(bool wait = true) {
    char buf[2048];
    const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, wait ? 0 : MSG_DONTWAIT);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
  }

 private:
  UniqueFd fd_;
  bool bound_ = false;
};

// Asks the responder on kPort and returns its answer.
std::optional<std::string> ask(std::string_view request = "VELMOR_DISCOVER") {
  UdpSocket client;
  client.sendTo(kPort, request);
  return client.receive();
}

// How many UDP sockets exist in this network namespace.
int udpSocketCount() {
  std::ifstream table("/proc/self/net/udp");
  std::string line;
  int lines = 0;
  while (std::getline(table, line)) ++lines;
  return lines - 1;  // a header line comes first
}

TEST(ResponderTest, AnswersTheKeywordWithSurroundingWhiteSpace) {
  std::stop_source stop;
  auto responder = StartResponder(kPort, "OFFICE-PC", 18420, stop.get_token());
  ASSERT_TRUE(responder) << responder.error().text();
  ASSERT_NE(*responder, nullptr);
  EXPECT_EQ(ask(" VELMOR_DISCOVER\r\n"), "VELMOR_OFFER:OFFICE-PC:18420");
  EXPECT_EQ(ask("VELMOR_DISCOVER"), "VELMOR_OFFER:OFFICE-PC:18420");
}

TEST(ResponderTest, AnUnreadableHostNameIsAnsweredAsHostPc) {
  std::stop_source stop;
  auto responder = StartResponder(kPort, "", 9000, stop.get_token());
  ASSERT_TRUE(responder) << responder.error().text();
  EXPECT_EQ(ask(), "VELMOR_OFFER:Host-PC:9000");
}

TEST(ResponderTest, OtherDatagramsGetNoAnswer) {
  std::stop_source stop;
  auto responder = StartResponder(kPort, "OFFICE-PC", 18420, stop.get_token());
  ASSERT_TRUE(responder) << responder.error().text();
  UdpSocket ignored;
  for (const char* datagram :
       {"velmor_discover", "VELMOR_DISCOVER?", "VELMOR_DISCOVER now", "VELMOR_OFFER:x:1", ""}) {
    ignored.sendTo(kPort, datagram);
  }
  // The responder handles datagrams in order, so once the later request is answered any
  // answer to the earlier ones would already be waiting.
  EXPECT_EQ(ask(), "VELMOR_OFFER:OFFICE-PC:18420");
  EXPECT_EQ(ignored.receive(/*wait=*/false), std::nullopt);
}

TEST(ResponderTest, APortOfZeroOrBelowOpensNoSocket) {
  const int before = udpSocketCount();
  std::stop_source stop;
  for (const std::int64_t port : {0, -1}) {
    auto responder = StartResponder(port, "OFFICE-PC", 18420, stop.get_token());
    ASSERT_TRUE(responder) << responder.error().text();
    EXPECT_EQ(*responder, nullptr);
  }
  EXPECT_EQ(udpSocketCount(), before);
}

TEST(ResponderTest, APortThatCannotBeBoundIsReported) {
  UdpSocket squatter("0.0.0.0", kPort);
  ASSERT_TRUE(squatter.bound());
  std::stop_source stop;
  auto taken = StartResponder(kPort, "OFFICE-PC", 18420, stop.get_token());
  ASSERT_FALSE(taken);
  EXPECT_THAT(taken.error().text(),
              testing::StartsWith("failed to bind UDP discovery port 18421: "));
  EXPECT_EQ(taken.error().errnoValue(), EADDRINUSE);

  auto out_of_range = StartResponder(70000, "OFFICE-PC", 18420, stop.get_token());
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error().text(),
            "failed to bind UDP discovery port 70000: port out of range");
}

TEST(ResponderTest, TheStopSignalEndsTheResponderAndReleasesItsPort) {
  std::stop_source stop;
  auto responder = StartResponder(kPort, "OFFICE-PC", 18420, stop.get_token());
  ASSERT_TRUE(responder) << responder.error().text();
  ASSERT_EQ(ask(), "VELMOR_OFFER:OFFICE-PC:18420");

  stop.request_stop();
  // Once the stop has been given, the port is free: the responder no longer holds it.
  UdpSocket successor("0.0.0.0", kPort);
  EXPECT_TRUE(successor.bound());
  responder->reset();
}

TEST(ResponderTest, EndsWhenGivenAnAlreadyFiredSignalOrWhenDestroyed) {
  std::stop_source fired;
  fired.request_stop();
  auto late = StartResponder(kPort, "OFFICE-PC", 18420, fired.get_token());
  ASSERT_TRUE(late) << late.error().text();
  EXPECT_TRUE(UdpSocket("0.0.0.0", kPort).bound());

  std::stop_source never;
  auto dropped = StartResponder(kPort, "OFFICE-PC", 18420, never.get_token());
  ASSERT_TRUE(dropped) << dropped.error().text();
  dropped->reset();
  EXPECT_TRUE(UdpSocket("0.0.0.0", kPort).bound());
}

}  // namespace
}  // namespace velmora::discovery
