// The router's WAN connection service, found on the LAN, and the port-mapping actions sent to
// it. DiscoverWithHint is the way in; the actions each make one HTTP request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "upnp/cancel_token.h"
#include "upnp/description.h"
#include "upnp/http_client.h"
#include "upnp/soap.h"
#include "upnp/timings.h"

namespace velmora::upnp {

struct UPnPClient {
  std::string control_url;   // absolute, resolved against the location
  std::string service_type;  // as the description gives it, trimmed, with its version suffix
  std::string location_url;  // the LOCATION of the SSDP answer used
  std::string local_ip;      // our own address towards the device; may be empty
  // Shared by the description fetch and every SOAP request. Bound to the client's time limit
  // and, while the gateway is being found and the port mapped, to the host's stop.
  HTTPClient http_client{Timings{}.http_request};

  // Fetches the description at `location` and returns the WAN connection service in it, with
  // its control URL resolved against `location`.
  Result<WANService> fetchDescription(const std::string& location) const;

  Result<void> AddPortMapping(std::int64_t external_port, std::int64_t internal_port,
                              std::string_view protocol, std::string_view internal_client,
                              std::string_view description, std::int64_t lease_seconds) const;
  Result<void> DeletePortMapping(std::int64_t external_port, std::string_view protocol) const;
  Result<std::string> GetExternalIP() const;
  // What the router holds for `external_port`; a router without such an entry answers with a
  // SOAP fault (714 NoSuchEntryInArray), which comes back as the soapRequest error.
  Result<PortMappingEntry> GetSpecificPortMappingEntry(std::int64_t external_port,
                                                       std::string_view protocol) const;

  // POSTs the action to the control URL and returns the whole answer body when the status is
  // 200; any other status gives an error that carries the body, so a router's fault text is
  // kept in full.
  Result<std::string> soapRequest(std::string_view action, std::string_view action_element) const;
};

// Finds the gateway: an SSDP search (from a socket bound to `hint` too, when it is a usable
// IPv4 address), then the description of the first device that answered with a location.
Result<UPnPClient> DiscoverWithHint(const CancelToken& token, std::string_view hint,
                                    const Timings& timings = {});

}  // namespace velmora::upnp
