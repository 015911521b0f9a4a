// The SOAP messages of the router's WAN connection service: the envelope, the action elements
// and the reading of the external-address answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace velmora::upnp {

// `text` with &, <, >, " and ' written as XML character references, fit for element content
// and attribute values alike. Texts such as the mapping description may come from settings.
std::string XMLEscape(std::string_view text);

// The whole request body: XML declaration, envelope, body, and the action element, with no
// white space between elements.
std::string SOAPEnvelope(std::string_view action_element);

// `<u:ACTION xmlns:u="SERVICE"><Name>value</Name>...</u:ACTION>`, values escaped.
using SOAPArguments = std::vector<std::pair<std::string_view, std::string>>;
std::string ActionElement(std::string_view action, std::string_view service_type,
                          const SOAPArguments& arguments);

std::string AddPortMappingElement(std::string_view service_type, std::int64_t external_port,
                                  std::string_view protocol, std::int64_t internal_port,
                                  std::string_view internal_client, std::string_view description,
                                  std::int64_t lease_seconds);
std::string DeletePortMappingElement(std::string_view service_type, std::int64_t external_port,
                                     std::string_view protocol);
std::string GetExternalIPAddressElement(std::string_view service_type);
std::string GetSpecificPortMappingEntryElement(std::string_view service_type,
                                               std::int64_t external_port,
                                               std::string_view protocol);

// What a GetSpecificPortMappingEntry answer says of the entry the router holds.
struct PortMappingEntry {
  std::int64_t internal_port = 0;
  std::string internal_client;
  bool enabled = false;
  // Seconds left, as the router counts them; 0 for a mapping without expiry.
  std::int64_t lease_seconds = 0;
};

// Read along Envelope/Body/GetSpecificPortMappingEntryResponse by local names. Fails with
// "unreadable port mapping entry in router response" when the answer is not such a document or
// lacks NewInternalClient, or a number in it does not read as one.
Result<PortMappingEntry> PortMappingEntryFromAnswer(std::string_view answer);

// The address in a GetExternalIPAddress answer: read along Envelope/Body/
// GetExternalIPAddressResponse/NewExternalIPAddress by local names, and when that finds
// nothing, from the raw text between the first <NewExternalIPAddress> and the first
// </NewExternalIPAddress>. Fails with "external IP not found in router response".
Result<std::string> ExternalIPFromAnswer(std::string_view answer);

}  // namespace velmora::upnp
