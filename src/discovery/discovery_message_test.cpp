/*
 * Checks the discovery datagrams byte for byte and the choice of local addresses. The address test
 * feeds SelectLocalAddresses hand-built interfaces, so its results do not depend on the network of
 * the machine that runs it.
 */
#include "discovery/discovery_message.h"

#include <gtest/gtest.h>

#include "discovery/local_addresses.h"

namespace velmora::discovery {
namespace {

TEST(DiscoveryMessageTest, RecognisesOnlyTheKeywordBetweenWhiteSpace) {
  struct Case {
    std::string datagram;
    bool is_request;
  };
  // The keyword is 15 bytes long, so the explicit length 16 keeps the zero in the string; without
  // it the constructor would stop there and the case would be a valid request.
  const Case cases[] = {
      {"VELMOR_DISCOVER", true},
      {" VELMOR_DISCOVER\r\n", true},
      {"\t\v\fVELMOR_DISCOVER \n", true},
      {"\xc2\xa0VELMOR_DISCOVER\xe3\x80\x80\xe2\x80\xa8", true},  // NBSP, ideographic, LS
      {"vElmor_discover", false},
      {"velmor_discover", false},
      {"VELMOR_DISCOVER?", false},
      {"VELMOR_DISCOVER please", false},
      {"VELMOR_DISCOVERVELMOR_DISCOVER", false},
      {"VELMOR_DISCOVE", false},
      {"xVELMOR_DISCOVER", false},
      {std::string("VELMOR_DISCOVER\0", 16), false},  // a terminating zero is not white space
      {"VELMOR_DISCOVER\xc2", false},                 // a broken UTF-8 tail is not white space
      {"\xe2\x80\x8bVELMOR_DISCOVER", false},         // zero-width space is not white space
      {"", false},
      {"   ", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsDiscoveryRequest(c.datagram), c.is_request) << '"' << c.datagram << '"';
  }
}

TEST(DiscoveryMessageTest, OfferNamesTheHostAndTheListenPort) {
  EXPECT_EQ(OfferReply("OFFICE-PC", 18420), "VELMOR_OFFER:OFFICE-PC:18420");
  // 13 bytes for "VELMOR_OFFER:", 9 for the name, 1 for the colon and 5 for the port.
  EXPECT_EQ(OfferReply("OFFICE-PC", 18420).size(), 28u);
  EXPECT_EQ(OfferReply("", 9000), "VELMOR_OFFER:Host-PC:9000");
}

// Builds an interface that passes the flag checks; tests then flip one flag to have it skipped.
InterfaceInfo Up(std::string name, std::vector<std::string> addresses) {
  return {.name = std::move(name),
          .up = true,
          .loopback = false,
          .ipv4_addresses = std::move(addresses)};
}

TEST(SelectLocalAddressesTest, KeepsRealInterfacesInOrderWithTheOutboundAddressFirst) {
  InterfaceInfo down = Up("eth1", {"10.9.9.9"});
  down.up = false;
  InterfaceInfo loop = Up("lo", {"127.0.0.1"});
  loop.loopback = true;
  const std::vector<InterfaceInfo> interfaces = {
      loop,
      Up("eth0", {"192.168.1.20", "169.254.7.7", "192.168.1.20"}),
      Up("vEthernet (WSL)", {"172.28.0.1"}),
      Up("VMware Network Adapter VMnet8", {"192.168.80.1"}),
      Up("docker0", {"172.17.0.1"}),
      Up("VirtualBox Host-Only Network", {"192.168.56.1"}),
      Up("wsl0", {"172.29.0.1"}),
      down,
      Up("ipv6only", {}),
      Up("wlan0", {"10.0.0.5", "192.168.1.20"}),
  };
  EXPECT_EQ(SelectLocalAddresses("", interfaces),
            (std::vector<std::string>{"192.168.1.20", "169.254.7.7", "10.0.0.5"}));
  EXPECT_EQ(SelectLocalAddresses("10.0.0.5", interfaces),
            (std::vector<std::string>{"10.0.0.5", "192.168.1.20", "169.254.7.7"}));
  // An outbound address that no kept interface carries still comes first.
  EXPECT_EQ(SelectLocalAddresses("203.0.113.4", {Up("eth0", {"192.168.1.20"})}),
            (std::vector<std::string>{"203.0.113.4", "192.168.1.20"}));
  EXPECT_TRUE(SelectLocalAddresses("", {loop, down}).empty());
}

}  // namespace
}  // namespace velmora::discovery
