/*
 * Compares whole banner texts with literals written out in full, so a lost blank, a changed word
 * or two swapped values fails the test.
 */
#include "status/banners.h"

#include <gtest/gtest.h>

namespace velmora::status {
namespace {

TEST(Banners, CarryTheirValuesWithTheirDoubleSpaces) {
  // The second row leaves out the protocol to pin the default. The kUPnPActive row ties that
  // constant, which is written out separately in the header, to what ActiveStatus builds. The
  // folder name with a quote inside shows that Quote escapes it as well as enclosing it.
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {RunningBanner("1.3.2", 18420),
       "Host Agent (v1.3.2) Running  |  Direct Port: 18420  |  Cloud Relay: Ready  |  Server: "
       "Online"},
      {MappedBanner("1.3.2", 18420),
       "Host Agent (v1.3.2) Running  |  Direct Port: 18420 (UPnP Active)  |  Cloud Relay: Ready  "
       "|  Server: Online"},
      {MappedBanner("1.3.2", 18420, "PCP"),
       "Host Agent (v1.3.2) Running  |  Direct Port: 18420 (PCP Active)  |  Cloud Relay: Ready  "
       "|  Server: Online"},
      {ActiveStatus("NAT-PMP"), "NAT-PMP Active"},
      {std::string(kUPnPActive), ActiveStatus("UPnP")},
      {SyncingBanner("1.3.2", "Ph\"otos", "laptop", "Direct"),
       "Host Agent (v1.3.2) — Syncing \"Ph\\\"otos\" with laptop (Direct)..."},
      {LastSyncBanner("1.3.2", "10:11:12", "Direct"),
       "Host Agent (v1.3.2) Running  |  Last Sync: 10:11:12 (Direct)  |  Cloud Relay: Ready"},
      {PortOpenBanner("1.3.2", 443),
       "Host Agent (v1.3.2) Running  |  Direct Port: 443 (Open)  |  Cloud Relay: Ready  |  "
       "Server: Online"},
      {PortBlockedBanner("1.3.2"),
       "Host Agent (v1.3.2) Running  |  Direct WAN: Blocked (VPN)  |  Coturn Relay: Ready  |  "
       "Server: Online"},
  };
  // EXPECT, not ASSERT, so one wrong text does not hide the rows after it.
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

}  // namespace
}  // namespace velmora::status
