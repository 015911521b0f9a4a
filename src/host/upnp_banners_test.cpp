/*
 * Compares whole strings, so a changed space or word in the formats fails here.
 */
#include "host/upnp_banners.h"

#include <gtest/gtest.h>

namespace velmora::host {
namespace {

TEST(UPnPBanners, CarryVersionAndPortWithTheirDoubleSpaces) {
  // No protocol is passed, so this also checks the default argument "UPnP".
  EXPECT_EQ(ActiveBanner("1.3.2", 18420),
            "Host Agent (v1.3.2) Running  |  Direct Port: 18420 (UPnP Active)  |  Cloud Relay: "
            "Ready  |  Server: Online");
  EXPECT_EQ(InactiveBanner("1.3.2", 18420),
            "Host Agent (v1.3.2) Running  |  Direct Port: 18420  |  Cloud Relay: Ready  |  "
            "Server: Online");
}

TEST(UPnPBanners, OtherProtocolsFollowTheUPnPPattern) {
  // The constant is a literal of its own; this check keeps it equal to what the formatter yields.
  EXPECT_EQ(ActiveStatus("UPnP"), kUPnPActive);
  EXPECT_EQ(ActiveStatus("NAT-PMP"), "NAT-PMP Active");
  EXPECT_EQ(ActiveBanner("1.3.2", 18420, "PCP"),
            "Host Agent (v1.3.2) Running  |  Direct Port: 18420 (PCP Active)  |  Cloud Relay: "
            "Ready  |  Server: Online");
}

}  // namespace
}  // namespace velmora::host
