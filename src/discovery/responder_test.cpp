/*
 * Drives the responder over real UDP sockets on loopback and checks its replies, its errors and
 * the release of its port. StartResponder serves on a thread of its own while the test thread
 * sends requests through Ask or a UDPSocket and reads the replies. The tests share the fixed port
 * kPort, so a responder must have let go of it before the next test binds it, and two runs at once
 * in one network namespace would collide. Binding the port a second time is also how the tests see
 * whether a responder still holds it.
 */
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

// The bind error test spells this number out in its expected text, so the two must change
// together.
constexpr std::uint16_t kPort = 18421;

// `ip` must be dotted decimal, because the result of the conversion is not looked at.
sockaddr_in IPv4(const char* ip, std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &addr.sin_addr);
  return addr;
}

// A UDP socket bound to `ip`:`port` (0: any free port).
class UDPSocket {
 public:
  // A failed bind is recorded rather than asserted, since for some tests being able to bind is the
  // very thing under test.
  explicit UDPSocket(const char* ip = "127.0.0.1", std::uint16_t port = 0)
      : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_in addr = IPv4(ip, port);
    bound_ = ::bind(fd_.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    // A safety net against a responder that never answers, not a measure of speed.
    timeval limit{.tv_sec = 30, .tv_usec = 0};
    ::setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  bool Bound() const { return bound_; }

  // A failed ASSERT here leaves this function but not the calling test. Empty data is valid: it
  // goes out as a datagram of length zero.
  void SendTo(std::uint16_t port, std::string_view data) {
    const sockaddr_in to = IPv4("127.0.0.1", port);
    ASSERT_EQ(::sendto(fd_.Get(), data.data(), data.size(), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(data.size()));
  }
  // The next datagram; nullopt when none arrives (at once, unless `wait`).
  std::optional<std::string> Receive(bool wait = true) {
    char buf[2048];
    // A timeout and an empty queue both give -1 and so nullopt, while a datagram of length zero
    // gives an empty string.
    const ssize_t n = ::recv(fd_.Get(), buf, sizeof buf, wait ? 0 : MSG_DONTWAIT);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
  }

 private:
  UniqueFd fd_;
  bool bound_ = false;
};

// Asks the responder on kPort and returns its answer.
std::optional<std::string> Ask(std::string_view request = "VELMOR_DISCOVER") {
  // A fresh socket gets a port of its own, so a late reply to an earlier request cannot be taken
  // for this answer.
  UDPSocket client;
  client.SendTo(kPort, request);
  return client.Receive();
}

// How many UDP sockets exist in this network namespace.
int UDPSocketCount() {
  // The table has one line per IPv4 UDP socket, including those of other processes in the
  // namespace, so a comparison of two counts needs that nobody else opens or closes one in
  // between.
  std::ifstream table("/proc/self/net/udp");
  std::string line;
  int lines = 0;
  while (std::getline(table, line)) ++lines;
  return lines - 1;  // a header line comes first
}

TEST(ResponderTest, AnswersTheKeywordWithSurroundingWhiteSpace) {
  std::stop_source stop;
  auto responder = StartResponder(kPort, "OFFICE-PC", 18420, stop.get_token());
  ASSERT_TRUE(responder) << responder.error().Text();
  // Success alone does not prove that a responder runs, because switched-off discovery also
  // succeeds, with a null pointer.
  ASSERT_NE(*responder, nullptr);
  EXPECT_EQ(Ask(" VELMOR_DISCOVER\r\n"), "VELMOR_OFFER:OFFICE-PC:18420");
  EXPECT_EQ(Ask("VELMOR_DISCOVER"), "VELMOR_OFFER:OFFICE-PC:18420");
}

TEST(ResponderTest, AnUnreadableHostNameIsAnsweredAsHostPc) {
  std::stop_source stop;
  auto responder = StartResponder(kPort, "", 9000, stop.get_token());
  ASSERT_TRUE(responder) << responder.error().Text();
  EXPECT_EQ(Ask(), "VELMOR_OFFER:Host-PC:9000");
}

TEST(ResponderTest, OtherDatagramsGetNoAnswer) {
  std::stop_source stop;
  auto responder = StartResponder(kPort, "OFFICE-PC", 18420, stop.get_token());
  ASSERT_TRUE(responder) << responder.error().Text();
  UDPSocket ignored;
  // Near misses: wrong case, an extra character, an extra word, a reply instead of a request, and
  // an empty datagram.
  for (const char* datagram :
       {"velmor_discover", "VELMOR_DISCOVER?", "VELMOR_DISCOVER now", "VELMOR_OFFER:x:1", ""}) {
    ignored.SendTo(kPort, datagram);
  }
  // The responder handles datagrams in order, so once the later request is answered any
  // answer to the earlier ones would already be waiting.
  EXPECT_EQ(Ask(), "VELMOR_OFFER:OFFICE-PC:18420");
  EXPECT_EQ(ignored.Receive(/*wait=*/false), std::nullopt);
}

TEST(ResponderTest, APortOfZeroOrBelowOpensNoSocket) {
  // Counted before the calls, so that a socket left open by either of them would show up as a
  // difference.
  const int before = UDPSocketCount();
  std::stop_source stop;
  for (const std::int64_t port : {0, -1}) {
    auto responder = StartResponder(port, "OFFICE-PC", 18420, stop.get_token());
    ASSERT_TRUE(responder) << responder.error().Text();
    EXPECT_EQ(*responder, nullptr);
  }
  EXPECT_EQ(UDPSocketCount(), before);
}

TEST(ResponderTest, APortThatCannotBeBoundIsReported) {
  // Holds the same wildcard address and port that the responder asks for, which makes its bind
  // fail.
  UDPSocket squatter("0.0.0.0", kPort);
  ASSERT_TRUE(squatter.Bound());
  std::stop_source stop;
  auto taken = StartResponder(kPort, "OFFICE-PC", 18420, stop.get_token());
  ASSERT_FALSE(taken);
  EXPECT_THAT(taken.error().Text(),
              testing::StartsWith("failed to bind UDP discovery port 18421: "));
  // The errno of the failed bind must survive the wrapping in the longer message.
  EXPECT_EQ(taken.error().ErrnoValue(), EADDRINUSE);

  // The range is checked before the port is narrowed to 16 bits; otherwise 70000 would wrap to
  // 70000 - 65536 = 4464 and the wrong port would be bound.
  auto out_of_range = StartResponder(70000, "OFFICE-PC", 18420, stop.get_token());
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error().Text(),
            "failed to bind UDP discovery port 70000: port out of range");
}

TEST(ResponderTest, TheStopSignalEndsTheResponderAndReleasesItsPort) {
  std::stop_source stop;
  auto responder = StartResponder(kPort, "OFFICE-PC", 18420, stop.get_token());
  ASSERT_TRUE(responder) << responder.error().Text();
  ASSERT_EQ(Ask(), "VELMOR_OFFER:OFFICE-PC:18420");

  // The stop callback runs on this thread inside request_stop and joins the serving thread, which
  // closes the socket as it ends. That is why the bind below needs no waiting or retrying.
  stop.request_stop();
  // Once the stop has been given, the port is free: the responder no longer holds it.
  UDPSocket successor("0.0.0.0", kPort);
  EXPECT_TRUE(successor.Bound());
  // Destroys a responder that has already ended: end() runs a second time and finds no thread left
  // to join.
  responder->reset();
}

TEST(ResponderTest, EndsWhenGivenAnAlreadyFiredSignalOrWhenDestroyed) {
  std::stop_source fired;
  fired.request_stop();
  // With the signal already given, the callback runs while it is being registered, so the call
  // still succeeds but hands back a responder that has ended.
  auto late = StartResponder(kPort, "OFFICE-PC", 18420, fired.get_token());
  ASSERT_TRUE(late) << late.error().Text();
  // The temporary socket closes at the end of this statement, which frees the port for the next
  // responder.
  EXPECT_TRUE(UDPSocket("0.0.0.0", kPort).Bound());

  std::stop_source never;
  auto dropped = StartResponder(kPort, "OFFICE-PC", 18420, never.get_token());
  ASSERT_TRUE(dropped) << dropped.error().Text();
  // This signal never fires, so here the destructor alone has to wake and join the thread.
  dropped->reset();
  EXPECT_TRUE(UDPSocket("0.0.0.0", kPort).Bound());
}

}  // namespace
}  // namespace velmora::discovery
