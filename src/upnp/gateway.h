// The default gateway, where NAT-PMP and PCP servers listen, and the datagram exchange both
// protocols share with it.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmora::upnp {

// The port NAT-PMP and PCP servers listen on.
inline constexpr std::uint16_t kNATPMPAndPCPPort = 5351;

// The IPv4 gateway of the default route in the text of /proc/net/route, if there is one.
std::optional<in_addr> ParseDefaultGateway(std::string_view route_table);

// The default gateway of this host. Fails with "no default gateway" when there is none.
Result<in_addr> DefaultGateway();

std::string IPv4Text(in_addr address);
std::optional<in_addr> ParseIPv4Address(std::string_view text);

}  // namespace velmora::upnp
