// The UPnP task: one attempt at start to open the host's listen port on the router, whose
// outcome goes into the mapping holder and, through the status sink, to the user.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "upnp/mapping.h"
#include "upnp/timings.h"

namespace velmora::upnp {

// Where the task reports its outcome; the host connects these to the status banner.
struct StatusSink {
  std::function<void(const std::string&)> set_upnp_status;
  std::function<void(const std::string&)> set_banner;
};

inline constexpr std::string_view kHostMappingDescription = "Corvanta File Sync Host";
inline constexpr std::string_view kUPnPActive = "UPnP Active";
inline constexpr std::string_view kUPnPInactive = "UPnP Inactive";

std::string ActiveBanner(std::string_view version, std::int64_t port);
std::string InactiveBanner(std::string_view version, std::int64_t port);

// Runs the attempt on the caller's thread. The gateway search ends when `stop` fires or after
// `timings.task_limit`, whichever is first. Failures are not reported beyond the inactive
// status and banner.
void RunUPnPTask(std::stop_token stop, std::int64_t port, std::string lan_address,
                 std::string version, MappingHolder& holder, StatusSink sink,
                 const Timings& timings = {});

}  // namespace velmora::upnp
