// What the user sees of the router mapping: the status the port check quotes, the banner the
// manager window shows once the first attempt is over and whenever the mapping changes hands,
// and the console line for a changed external address.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::host {

inline constexpr std::string_view kUPnPActive = "UPnP Active";
inline constexpr std::string_view kUPnPInactive = "UPnP Inactive";

// "{protocol} Active": kUPnPActive for UPnP, the same pattern for PCP and NAT-PMP.
std::string ActiveStatus(std::string_view protocol);

// The banner while `protocol` holds the mapping; with "UPnP" the documented text.
std::string ActiveBanner(std::string_view version, std::int64_t port,
                         std::string_view protocol = "UPnP");
std::string InactiveBanner(std::string_view version, std::int64_t port);

// The console line when the router reports another external address than before.
std::string ExternalAddressChangedLine(std::string_view previous, std::string_view current);

}  // namespace velmora::host
