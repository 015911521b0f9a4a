// The UPnP task: one attempt at start to open the host's listen port on the router, whose
// outcome goes into the mapping holder and to the caller, who tells the user.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "upnp/mapping.h"
#include "upnp/timings.h"

namespace velmora::upnp {

// Told once whether the port is now mapped on the router.
using MappingOutcome = std::function<void(bool mapped)>;

inline constexpr std::string_view kHostMappingDescription = "Corvanta File Sync Host";

// Runs the attempt on the caller's thread. The gateway search ends when `stop` fires or after
// `timings.task_limit`, whichever is first. Failures are not reported beyond `mapped` false.
void RunUPnPTask(std::stop_token stop, std::int64_t port, std::string lan_address,
                 MappingHolder& holder, const MappingOutcome& outcome, const Timings& timings = {});

}  // namespace velmora::upnp
