// The two datagrams of LAN discovery: a client's request and the host's offer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::discovery {

// Replies name this host when the computer name cannot be read.
inline constexpr std::string_view kFallbackHostName = "Host-PC";

// True when `datagram` is exactly "VELMOR_DISCOVER" once white space is trimmed from both ends:
// ASCII white space and the Unicode white-space characters in UTF-8. The keyword itself is
// compared byte for byte, so other letter case or any extra text is not a request.
bool IsDiscoveryRequest(std::string_view datagram);

// "VELMOR_OFFER:<name>:<listen port>", with kFallbackHostName for an empty name. Nothing else:
// no line feed, no terminating zero.
std::string OfferReply(std::string_view host_name, std::int64_t listen_port);

}  // namespace velmora::discovery
