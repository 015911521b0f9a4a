/*
 * Finds the router's WAN connection service and sends port-mapping actions to it. DiscoverWithHint
 * runs the SSDP search, fetches the description from the location found and stores the control URL
 * and service type in the client. The action methods need both: each builds its element, hands it
 * to soapRequest for the POST and turns the answer into its own result. Errors travel upwards as
 * values, with the URL or the action name added where a transport fails.
 */
#include "upnp/upnp_client.h"

#include <vector>

#include "upnp/soap.h"
#include "upnp/ssdp.h"
#include "http/url.h"

namespace velmora::upnp {

Result<WANService> UPnPClient::fetchDescription(const std::string& location) const {
  Result<http::Response> response = http_client.Get(location);
  if (!response) {
    return FailWrap(response.error(), "failed fetching UPnP description from {}", location);
  }
  // The status is judged before the body, so a 404 is reported as such even when its body could
  // not be read.
  if (response->status != 200) return Fail("UPnP description returned HTTP {}", response->status);
  if (!response->body) return std::unexpected(response->body.error());

  Result<RootDeviceDesc> desc = DecodeDescription(*response->body);
  if (!desc) return std::unexpected(desc.error());
  // The root device's own services come first, then its devices depth first.
  WANService found = scanDevice(desc->device);
  // An empty control URL is how a scan without a match shows itself here.
  if (found.control_url.empty()) {
    return Fail("router description did not expose WANIPConnection or WANPPPConnection service");
  }
  // A relative control URL is taken from the description's own directory: ctl/IPConn under
  // /desc/rootDesc.xml becomes /desc/ctl/IPConn, while an absolute URL stays as it is.
  Result<std::string> resolved = http::ResolveReference(location, found.control_url);
  if (!resolved) return std::unexpected(resolved.error());
  return WANService{std::move(*resolved), std::move(found.service_type)};
}

Result<std::string> UPnPClient::soapRequest(std::string_view action,
                                            std::string_view action_element) const {
  // The double quotes are part of the header value, as SOAP 1.1 writes it.
  const std::string soap_action = fmt::format("\"{}#{}\"", service_type, action);
  // The service type comes from the device; a line break in it would split our header.
  if (soap_action.find_first_of("\r\n") != std::string::npos) {
    return Fail("SOAP {}: service type contains a line break", action);
  }
  const std::vector<std::string> headers = {
      "Content-Type: text/xml; charset=\"utf-8\"",
      "SOAPAction: " + soap_action,
      "Connection: Close",
  };
  Result<http::Response> response =
      http_client.Post(control_url, headers, SOAPEnvelope(action_element));
  if (!response) return FailWrap(response.error(), "SOAP {} transport error", action);
  // Here the body is unwrapped before the status is judged, because the message for a bad status
  // quotes it.
  if (!response->body) return std::unexpected(response->body.error());
  if (response->status != 200) {
    return Fail("SOAP {} failed with HTTP {}: {}", action, response->status, *response->body);
  }
  return std::move(*response->body);
}

Result<void> UPnPClient::AddPortMapping(std::int64_t external_port, std::int64_t internal_port,
                                        std::string_view protocol, std::string_view internal_client,
                                        std::string_view description,
                                        std::int64_t lease_seconds) const {
  Result<std::string> answer = soapRequest(
      "AddPortMapping", AddPortMappingElement(service_type, external_port, protocol, internal_port,
                                              internal_client, description, lease_seconds));
  // Success rests on the HTTP status alone; the content of a 200 answer is dropped.
  if (!answer) return std::unexpected(answer.error());
  return {};
}

Result<void> UPnPClient::DeletePortMapping(std::int64_t external_port,
                                           std::string_view protocol) const {
  Result<std::string> answer = soapRequest(
      "DeletePortMapping", DeletePortMappingElement(service_type, external_port, protocol));
  if (!answer) return std::unexpected(answer.error());
  return {};
}

Result<std::string> UPnPClient::GetExternalIP() const {
  Result<std::string> answer =
      soapRequest("GetExternalIPAddress", GetExternalIPAddressElement(service_type));
  if (!answer) return std::unexpected(answer.error());
  return ExternalIPFromAnswer(*answer);
}

Result<PortMappingEntry> UPnPClient::GetSpecificPortMappingEntry(
    std::int64_t external_port, std::string_view protocol) const {
  Result<std::string> answer = soapRequest(
      "GetSpecificPortMappingEntry",
      GetSpecificPortMappingEntryElement(service_type, external_port, protocol));
  if (!answer) return std::unexpected(answer.error());
  return PortMappingEntryFromAnswer(*answer);
}

Result<UPnPClient> DiscoverWithHint(const CancelToken& token, std::string_view hint,
                                    const Timings& timings) {
  Result<SearchResult> found = SearchGateway(token, hint, timings);
  if (!found) return std::unexpected(found.error());

  // The client is built before its service is known, because fetchDescription sends through the
  // client's own http_client. The two empty fields are filled last, and a failure on the way
  // returns the error instead of a half-filled client.
  UPnPClient client{.control_url = {},
                    .service_type = {},
                    .location_url = std::move(found->location_url),
                    .local_ip = std::move(found->local_ip),
                    .http_client = HTTPClient(timings.http_request, token.stop)};
  Result<WANService> service = client.fetchDescription(client.location_url);
  if (!service) return std::unexpected(service.error());
  client.control_url = std::move(service->control_url);
  client.service_type = std::move(service->service_type);
  return client;
}

}  // namespace velmora::upnp
