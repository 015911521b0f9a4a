// What the user sees of the UPnP task's outcome: the status the port check quotes, and the
// banner the manager window shows once the attempt is over.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::host {

inline constexpr std::string_view kUPnPActive = "UPnP Active";
inline constexpr std::string_view kUPnPInactive = "UPnP Inactive";

std::string ActiveBanner(std::string_view version, std::int64_t port);
std::string InactiveBanner(std::string_view version, std::int64_t port);

}  // namespace velmora::host
