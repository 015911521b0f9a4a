// Every text of the status banner, and the UPnP status texts the port check quotes, in one
// place. Each banner names the program's version as the window's title does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::status {

// The host is serving: the window's first text, and the mapping task's when no mapping is held.
std::string RunningBanner(std::string_view version, std::int64_t port);

// The router's port mapping: the status the port check quotes and the banner while a protocol
// holds the mapping. UPnP's are the documented texts; PCP and NAT-PMP follow their pattern.
inline constexpr std::string_view kUPnPActive = "UPnP Active";
inline constexpr std::string_view kUPnPInactive = "UPnP Inactive";
// "{protocol} Active": kUPnPActive for UPnP.
std::string ActiveStatus(std::string_view protocol);
std::string MappedBanner(std::string_view version, std::int64_t port,
                         std::string_view protocol = "UPnP");

// A session: once its client is admitted, and after it succeeded. `connection` is the label of
// how the client came ("Direct", or relayed); `clock` the local time of day.
std::string SyncingBanner(std::string_view version, std::string_view folder_name,
                          std::string_view client_name, std::string_view connection);
std::string LastSyncBanner(std::string_view version, std::string_view clock,
                           std::string_view connection);

// The port check's outcome: `port` is the port tested.
std::string PortOpenBanner(std::string_view version, std::int64_t port);
std::string PortBlockedBanner(std::string_view version);

}  // namespace velmora::status
