// The mapping held over UPnP IGD, through the router's WAN connection service.
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "upnp/mapping.h"
#include "upnp/port_mapper.h"
#include "upnp/upnp_client.h"

namespace velmora::upnp {

class UPnPPortMapper final : public PortMapper {
 public:
  // `lease_seconds` 0 asks for a mapping without expiry.
  UPnPPortMapper(UPnPClient client, std::int64_t port, std::string internal_client,
                 std::string description, std::int64_t lease_seconds);

  std::string_view Protocol() const override { return kUPnPProtocol; }
  // Looks the entry up (GetSpecificPortMappingEntry) and adds it again when it is gone or no
  // longer ours; a leased one is added again, which renews it. A router that turned a request
  // without expiry into a lease (IGDv2 routers may) is treated as leased from then on.
  Result<Grant> Refresh(std::stop_token cancel) override;
  Result<void> Remove() override;

 private:
  const UPnPClient client_;  // its requests bound to no stop, for the removal at shutdown
  const std::int64_t port_;
  const std::string internal_client_;
  const std::string description_;
  const std::int64_t lease_seconds_;
};

// The steps of a mapping after the gateway is found: AddPortMapping of `port` over TCP with the
// lease (0: no expiry) to the internal client chosen from `hint` and the discovery, then
// GetExternalIPAddress, whose failure leaves the address empty. An empty description gets the
// default. Fails with "UPnP AddPortMapping failed: {cause}".
Result<std::unique_ptr<Mapping>> ForwardThrough(const UPnPClient& client, std::int64_t port,
                                                std::string_view hint,
                                                std::string_view description,
                                                std::int64_t lease_seconds);

}  // namespace velmora::upnp
