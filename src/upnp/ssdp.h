// SSDP search for an Internet gateway on the LAN: the M-SEARCH datagrams, the header lookup in
// the answers, and the search that waits for the first answer naming a device description.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/error.h"
#include "upnp/cancel_token.h"
#include "upnp/timings.h"

namespace velmora::upnp {

inline constexpr std::string_view kSsdpGroupAddress = "239.255.255.250";
inline constexpr int kSsdpPort = 1900;

// Sent in this order on every SSDP socket. Devices other than the gateway answer the last one.
inline constexpr std::array<std::string_view, 4> kSearchTargets = {
    "urn:schemas-upnp-org:device:InternetGatewayDevice:1",
    "urn:schemas-upnp-org:service:WANIPConnection:1",
    "urn:schemas-upnp-org:service:WANPPPConnection:1",
    "upnp:rootdevice",
};

// One M-SEARCH datagram for `target`.
std::string MSearchDatagram(std::string_view target);

// The value of header `name` in an SSDP answer, trimmed, or the empty text. Lines end at CRLF
// only; the name matches in any letter case, with or without a space after the colon.
std::string parseHeader(std::string_view answer, std::string_view name);

// True when the host's LAN address deserves an SSDP socket of its own: a dotted IPv4 address
// other than 127.0.0.1.
bool UsableHint(std::string_view hint);

struct SearchResult {
  std::string location_url;
  // Our own IPv4 address on the route towards the answering device; may be empty.
  std::string local_ip;
};

// Multicasts the four searches from a socket bound to the hint (when usable) and from one bound
// to the wildcard address, and returns the first answer that carries a LOCATION header.
Result<SearchResult> SearchGateway(const CancelToken& token, std::string_view hint,
                                   const Timings& timings);

}  // namespace velmora::upnp
