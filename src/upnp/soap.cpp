#include "upnp/soap.h"

#include "base/strings.h"
#include "upnp/xml_reading.h"

namespace velmora::upnp {
namespace {

constexpr std::string_view kEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::string_view kEncodingNamespace = "http://schemas.xmlsoap.org/soap/encoding/";

std::string externalIPFromXml(std::string_view answer) {
  Result<std::unique_ptr<pugi::xml_document>> doc = parseXml(answer);
  if (!doc) return {};
  pugi::xml_node node = (*doc)->document_element();
  if (localName(node) != "Envelope") return {};
  for (std::string_view step : {"Body", "GetExternalIPAddressResponse", "NewExternalIPAddress"}) {
    node = childElement(node, step);
    if (!node) return {};
  }
  return std::string(trimSpace(elementText(node)));
}

}  // namespace

std::string xmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string soapEnvelope(std::string_view action_element) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<s:Envelope xmlns:s=\"{}\" s:encodingStyle=\"{}\">"
      "<s:Body>{}</s:Body>"
      "</s:Envelope>",
      kEnvelopeNamespace, kEncodingNamespace, action_element);
}

std::string actionElement(std::string_view action, std::string_view service_type,
                          const SoapArguments& arguments) {
  std::string out = fmt::format("<u:{} xmlns:u=\"{}\">", action, xmlEscape(service_type));
  for (const auto& [name, value] : arguments) {
    out += fmt::format("<{0}>{1}</{0}>", name, xmlEscape(value));
  }
  out += fmt::format("</u:{}>", action);
  return out;
}

std::string addPortMappingElement(std::string_view service_type, std::int64_t external_port,
                                  std::string_view protocol, std::int64_t internal_port,
                                  std::string_view internal_client, std::string_view description,
                                  std::int64_t lease_seconds) {
  return actionElement("AddPortMapping", service_type,
                       {
                           {"NewRemoteHost", ""},
                           {"NewExternalPort", std::to_string(external_port)},
                           {"NewProtocol", toUpperAscii(protocol)},
                           {"NewInternalPort", std::to_string(internal_port)},
                           {"NewInternalClient", std::string(internal_client)},
                           {"NewEnabled", "1"},
                           {"NewPortMappingDescription", std::string(description)},
                           {"NewLeaseDuration", std::to_string(lease_seconds)},
                       });
}

std::string deletePortMappingElement(std::string_view service_type, std::int64_t external_port,
                                     std::string_view protocol) {
  return actionElement("DeletePortMapping", service_type,
                       {
                           {"NewRemoteHost", ""},
                           {"NewExternalPort", std::to_string(external_port)},
                           {"NewProtocol", toUpperAscii(protocol)},
                       });
}

std::string getExternalIPAddressElement(std::string_view service_type) {
  return actionElement("GetExternalIPAddress", service_type, {});
}

Result<std::string> externalIPFromAnswer(std::string_view answer) {
  if (std::string from_xml = externalIPFromXml(answer); !from_xml.empty()) return from_xml;

  // Some gateways answer with a namespace arrangement an XML reader cannot follow; the element
  // text itself is still there to be found.
  constexpr std::string_view kOpen = "<NewExternalIPAddress>";
  constexpr std::string_view kClose = "</NewExternalIPAddress>";
  const std::size_t open = answer.find(kOpen);
  const std::size_t close = answer.find(kClose);
  if (open == std::string_view::npos || close == std::string_view::npos || open >= close) {
    return fail("external IP not found in router response");
  }
  const std::size_t start = open + kOpen.size();
  return std::string(trimSpace(answer.substr(start, close - start)));
}

}  // namespace velmora::upnp
