#include "upnp/mapping.h"

#include <gtest/gtest.h>

#include "upnp/upnp_task.h"

namespace velmora::upnp {
namespace {

TEST(UPnPChooseInternalClient, PrefersTheLANAddressThenTheLearnedOne) {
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
    EXPECT_EQ(ChooseInternalClient(c.hint, c.local_ip), c.want) << c.hint << "/" << c.local_ip;
  }
}

TEST(UPnPMappingClose, WithoutAClientCloseSendsNothingAndSucceeds) {
  Mapping mapping(std::nullopt, 18420, "TCP", "");
  EXPECT_TRUE(mapping.Close());
  EXPECT_TRUE(mapping.Close());
  EXPECT_EQ(mapping.InternalPort(), mapping.ExternalPort());
}

TEST(UPnPMappingHolder, ShutdownWithNothingHeldRemovesNothing) {
  MappingHolder holder;
  EXPECT_TRUE(holder.CloseAndClear());
  EXPECT_FALSE(holder.HoldsMapping());
}

TEST(UPnPBanners, CarryVersionAndPortWithTheirDoubleSpaces) {
  EXPECT_EQ(ActiveBanner("1.3.2", 18420),
            "Host Agent (v1.3.2) Running  |  Direct Port: 18420 (UPnP Active)  |  Cloud Relay: "
            "Ready  |  Server: Online");
  EXPECT_EQ(InactiveBanner("1.3.2", 18420),
            "Host Agent (v1.3.2) Running  |  Direct Port: 18420  |  Cloud Relay: Ready  |  "
            "Server: Online");
}

}  // namespace
}  // namespace velmora::upnp
