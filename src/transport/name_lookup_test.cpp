#include "transport/name_lookup.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

namespace velmora::transport {
namespace {

using namespace std::chrono_literals;

std::uint16_t PortOf(const SocketAddress& address) {
  // The port sits at the same place in both families' socket addresses.
  return ntohs(reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_port);
}

TEST(LookUpName, GivesEveryFamilysAddressesWithThePort) {
  auto found = LookUpName("localhost", 9000, Clock::now() + 10s);
  ASSERT_TRUE(found) << found.error().Text();
  ASSERT_FALSE(found->empty());
  for (const SocketAddress& address : *found) {
    EXPECT_TRUE(address.Family() == AF_INET || address.Family() == AF_INET6);
    EXPECT_EQ(PortOf(address), 9000);
  }
}

TEST(LookUpName, EndsAtOnceWhenStoppedOrOutOfTime) {
  std::stop_source stop;
  stop.request_stop();
  auto stopped = LookUpName("localhost", 1, Clock::now() + 10s, stop.get_token());
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().Is(ErrorKind::cancelled)) << stopped.error().Text();

  // A deadline already past leaves the resolver no time; whatever it still does, it does on its
  // own and frees on its own (the sanitizer builds check that nothing is lost or freed twice).
  auto late = LookUpName("localhost", 1, Clock::now() - 1s);
  if (!late) {
    EXPECT_TRUE(late.error().Is(ErrorKind::timeout)) << late.error().Text();
  }
}

}  // namespace
}  // namespace velmora::transport
