// The mapping task: the router port mapping made at start (UPnP first, exactly as ever, then a
// lease where a mapping without expiry is refused, then PCP and NAT-PMP on the default gateway)
// and kept for as long as the host runs: checked at every interval, renewed before its lease
// runs out, and made again, by whichever protocol answers, when the router has lost it.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "upnp/mapping.h"
#include "upnp/port_mapper.h"
#include "upnp/timings.h"

namespace velmora::upnp {

inline constexpr std::string_view kHostMappingDescription = "Corvanta File Sync Host";

struct MappingState {
  // The protocol that holds the mapping (kUPnPProtocol, ...), or empty while none does.
  std::string_view protocol;
  bool Mapped() const { return !protocol.empty(); }
  bool operator==(const MappingState&) const = default;
};

struct MappingEvents {
  // Told when the first UPnP attempt has ended (mapped or not, at the moment the host has
  // always told it), and whenever the state changes after that.
  std::function<void(const MappingState&)> state_changed;
  // Told when the router reports another external address than the one it reported before.
  std::function<void(const std::string& previous, const std::string& current)>
      external_address_changed;
};

// Every member has a default, so designated initialisers may name only what a caller needs.
struct MappingTaskOptions {
  std::int64_t port = 0;
  // The host's LAN address: the UPnP search's hint and the mapping's internal client.
  std::string lan_address{};
  // Tried in this order whenever a mapping is to be made; the first that maps holds it.
  std::vector<std::string_view> protocols{kUPnPProtocol, kPCPProtocol, kNATPMPProtocol};
  // Where PCP and NAT-PMP are asked (dotted IPv4); empty: the default gateway.
  std::string gateway{};
  Timings timings{};
};

// Runs on the caller's thread until `stop` fires; every wait and every request of its own ends
// at the stop. The mapping goes into `holder`, where the shutdown sequence finds it.
void RunMappingTask(std::stop_token stop, const MappingTaskOptions& options,
                    MappingHolder& holder, const MappingEvents& events);

}  // namespace velmora::upnp
