#include "upnp/mapping.h"

#include <gtest/gtest.h>

#include "upnp/upnp_task.h"

namespace velmora::upnp {
namespace {

TEST(UpnpChooseInternalClient, PrefersTheLanAddressThenTheLearnedOne) {
  struct Case {
    const char* hint;
    const char* local_ip;
    const char* want;
  };
  const Case cases[] = {
      {"192.168.1.20", "10.0.0.5", "192.168.1.20"},
      {"", "10.0.0.5", "10.0.0.5"},
      {"127.0.0.1", "10.0.0.5", "10.0.0.5"},
      {"127.0.0.1", "", "127.0.0.1"},
      {"", "", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chooseInternalClient(c.hint, c.local_ip), c.want) << c.hint << "/" << c.local_ip;
  }
}

TEST(UpnpMappingClose, WithoutAClientCloseSendsNothingAndSucceeds) {
  Mapping mapping(std::nullopt, 18420, "TCP", "");
  EXPECT_TRUE(mapping.Close());
  EXPECT_TRUE(mapping.Close());
  EXPECT_EQ(mapping.internal_port(), mapping.external_port());
}

TEST(UpnpMappingHolder, ShutdownWithNothingHeldRemovesNothing) {
  MappingHolder holder;
  EXPECT_TRUE(holder.closeAndClear());
  EXPECT_FALSE(holder.holdsMapping());
}

TEST(UpnpBanners, CarryVersionAndPortWithTheirDoubleSpaces) {
  EXPECT_EQ(activeBanner("1.3.2", 18420),
            "Host Agent (v1.3.2) Running  |  Direct Port: 18420 (UPnP Active)  |  Cloud Relay: "
            "Ready  |  Server: Online");
  EXPECT_EQ(inactiveBanner("1.3.2", 18420),
            "Host Agent (v1.3.2) Running  |  Direct Port: 18420  |  Cloud Relay: Ready  |  "
            "Server: Online");
}

}  // namespace
}  // namespace velmora::upnp
