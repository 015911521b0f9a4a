#include "upnp/soap.h"

#include "base/strings.h"
#include "upnp/xml_reading.h"

namespace velmora::upnp {
namespace {

constexpr std::string_view kEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::string_view kEncodingNamespace = "http://schemas.xmlsoap.org/soap/encoding/";

std::string ExternalIPFromXML(std::string_view answer) {
  Result<std::unique_ptr<pugi::xml_document>> doc = ParseXML(answer);
  if (!doc) return {};
  pugi::xml_node node = (*doc)->document_element();
  if (LocalName(node) != "Envelope") return {};
  for (std::string_view step : {"Body", "GetExternalIPAddressResponse", "NewExternalIPAddress"}) {
    node = ChildElement(node, step);
    if (!node) return {};
  }
  return std::string(TrimSpace(ElementText(node)));
}

}  // namespace

std::string XMLEscape(std::string_view text) {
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

std::string SOAPEnvelope(std::string_view action_element) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<s:Envelope xmlns:s=\"{}\" s:encodingStyle=\"{}\">"
      "<s:Body>{}</s:Body>"
      "</s:Envelope>",
      kEnvelopeNamespace, kEncodingNamespace, action_element);
}

std::string ActionElement(std::string_view action, std::string_view service_type,
                          const SOAPArguments& arguments) {
  std::string out = fmt::format("<u:{} xmlns:u=\"{}\">", action, XMLEscape(service_type));
  for (const auto& [name, value] : arguments) {
    out += fmt::format("<{0}>{1}</{0}>", name, XMLEscape(value));
  }
  out += fmt::format("</u:{}>", action);
  return out;
}

std::string AddPortMappingElement(std::string_view service_type, std::int64_t external_port,
                                  std::string_view protocol, std::int64_t internal_port,
                                  std::string_view internal_client, std::string_view description,
                                  std::int64_t lease_seconds) {
  return ActionElement("AddPortMapping", service_type,
                       {
                           {"NewRemoteHost", ""},
                           {"NewExternalPort", std::to_string(external_port)},
                           {"NewProtocol", ToUpperAscii(protocol)},
                           {"NewInternalPort", std::to_string(internal_port)},
                           {"NewInternalClient", std::string(internal_client)},
                           {"NewEnabled", "1"},
                           {"NewPortMappingDescription", std::string(description)},
                           {"NewLeaseDuration", std::to_string(lease_seconds)},
                       });
}

std::string DeletePortMappingElement(std::string_view service_type, std::int64_t external_port,
                                     std::string_view protocol) {
  return ActionElement("DeletePortMapping", service_type,
                       {
                           {"NewRemoteHost", ""},
                           {"NewExternalPort", std::to_string(external_port)},
                           {"NewProtocol", ToUpperAscii(protocol)},
                       });
}

std::string GetExternalIPAddressElement(std::string_view service_type) {
  return ActionElement("GetExternalIPAddress", service_type, {});
}

Result<std::string> ExternalIPFromAnswer(std::string_view answer) {
  if (std::string from_xml = ExternalIPFromXML(answer); !from_xml.empty()) return from_xml;

  // Some gateways answer with a namespace arrangement an XML reader cannot follow; the element
  // text itself is still there to be found.
  constexpr std::string_view kOpen = "<NewExternalIPAddress>";
  constexpr std::string_view kClose = "</NewExternalIPAddress>";
  const std::size_t open = answer.find(kOpen);
  const std::size_t close = answer.find(kClose);
  if (open == std::string_view::npos || close == std::string_view::npos || open >= close) {
    return Fail("external IP not found in router response");
  }
  const std::size_t start = open + kOpen.size();
  return std::string(TrimSpace(answer.substr(start, close - start)));
}

}  // namespace velmora::upnp
