// What the router protocols have in common: each holds the host's TCP port mapping its own way
// (UPnP IGD, PCP, NAT-PMP), and the mapping task and the shutdown treat them alike.
#pragma once

#include <cstdint>
#include <string>
#include <stop_token>
#include <string_view>

#include "base/error.h"

namespace velmora::upnp {

// The protocols' names as the user reads them in the banner and the port check.
inline constexpr std::string_view kUPnPProtocol = "UPnP";
inline constexpr std::string_view kPCPProtocol = "PCP";
inline constexpr std::string_view kNATPMPProtocol = "NAT-PMP";

// What the router granted.
struct Grant {
  // Seconds until the router drops the mapping unless it is renewed; 0 for no expiry.
  std::int64_t lifetime_seconds = 0;
  // The router's Internet address as it reported it; empty when it did not.
  std::string external_ip;
};

// One protocol's hold on one mapping at one router.
class PortMapper {
 public:
  virtual ~PortMapper() = default;

  virtual std::string_view Protocol() const = 0;
  // Makes sure the router still holds the mapping: renews a lease, and makes the mapping again
  // when the router has lost it. An error means this router could not be reached this way or
  // refused; the mapping task then looks for a router afresh. `cancel` abandons it (the host
  // is stopping).
  virtual Result<Grant> Refresh(std::stop_token cancel) = 0;
  // Removes the mapping from the router. Bounded by the protocol's own limit, never by the
  // host's stop: it runs while the host stops.
  virtual Result<void> Remove() = 0;
};

}  // namespace velmora::upnp
