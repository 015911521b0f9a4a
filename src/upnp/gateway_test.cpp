/*
 * Runs small route tables through the parser and compares the gateway as dotted text. The rows
 * hold addresses as a little-endian host prints them.
 */
#include "upnp/gateway.h"

#include <gtest/gtest.h>

namespace velmora::upnp {
namespace {

// The parser drops the first line unread, so without this header a table would lose its first
// route.
constexpr std::string_view kHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(DefaultGateway, TakesTheGatewayOfTheDefaultRouteOnly) {
  struct Case {
    const char* name;
    std::string rows;
    std::string want;  // empty: none
  };
  // Flags 0003 mean up and via a gateway; 0002 lacks the up bit. When two default routes qualify,
  // row order decides and not the metric: 600 comes before 100 and wins, with 0100000A read as
  // 10.0.0.1.
  const Case cases[] = {
      {"default route via 192.168.1.1",
       "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
       "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "192.168.1.1"},
      {"first default route wins",
       "wlan0\t00000000\t0100000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
       "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "10.0.0.1"},
      {"a route that is down is skipped",
       "eth0\t00000000\t0101A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", ""},
      {"a default route without a gateway (a point-to-point link)",
       "tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", ""},
      {"only a network route", "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", ""},
      {"garbled line", "eth0\tzz\t0101A8C0\t0003\n", ""},
      {"no routes", "", ""},
  };
  for (const Case& c : cases) {
    const std::optional<in_addr> got = ParseDefaultGateway(std::string(kHeader) + c.rows);
    EXPECT_EQ(got ? IPv4Text(*got) : std::string(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace velmora::upnp
