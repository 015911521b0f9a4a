#include "discovery/local_addresses.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace velmora::discovery {
namespace {

// The interfaces below are made with ip(8); that is only harmless inside the namespace of one
// test case, which starts with nothing but loopback.
bool Isolated() {
  const auto interfaces = ListInterfaces();
  return interfaces.size() == 1 && interfaces[0].name == "lo";
}

// A bridge without ports stands in for a network adapter: it can be up and carry addresses.
void AddInterface(const std::string& name, const std::vector<std::string>& addresses, bool up) {
  ASSERT_EQ(std::system(("ip link add " + name + " type bridge").c_str()), 0);
  for (const std::string& address : addresses) {
    ASSERT_EQ(std::system(("ip addr add " + address + " dev " + name).c_str()), 0);
  }
  if (up) {
    ASSERT_EQ(std::system(("ip link set " + name + " up").c_str()), 0);
  }
}

TEST(LocalAddressesTest, OnlyLoopbackGivesNoAddressAtAll) {
  if (!Isolated()) GTEST_SKIP() << "needs a network namespace of its own";
  EXPECT_EQ(GetOutboundIP(), "");
  EXPECT_THAT(GetLocalIPv4List(), testing::IsEmpty());
}

TEST(LocalAddressesTest, ListsTheOutboundAddressFirstThenKeptInterfaces) {
  if (!Isolated()) GTEST_SKIP() << "needs a network namespace of its own";
  AddInterface("lan0", {"10.1.0.5/24", "10.1.0.6/24", "fd00::5/64"}, true);
  AddInterface("Docker1", {"172.17.0.1/16"}, true);
  AddInterface("VMware8", {"192.168.80.1/24"}, true);
  AddInterface("off0", {"10.3.0.1/24"}, false);
  AddInterface("v6only", {"fd00:1::1/64"}, true);
  AddInterface("lan1", {"169.254.3.3/16"}, true);

  EXPECT_EQ(GetOutboundIP(), "");
  EXPECT_EQ(GetLocalIPv4List(), (std::vector<std::string>{"10.1.0.5", "10.1.0.6", "169.254.3.3"}));

  // A default route makes the second address the outbound one; it is listed once, first.
  ASSERT_EQ(std::system("ip route add default dev lan0 src 10.1.0.6"), 0);
  EXPECT_EQ(GetOutboundIP(), "10.1.0.6");
  EXPECT_EQ(GetLocalIPv4List(), (std::vector<std::string>{"10.1.0.6", "10.1.0.5", "169.254.3.3"}));
}

}  // namespace
}  // namespace velmora::discovery
