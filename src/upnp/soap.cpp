/*
 * Writes the SOAP bodies for a router's port mapping actions and extracts values from its answers.
 * The builders hand name and value pairs to ActionElement, which escapes the values, and
 * SOAPEnvelope then wraps the finished element. In the other direction an answer is parsed and
 * walked from Envelope through Body and the response element to one argument. Nothing here does
 * I/O or keeps state, so sending the text and passing in the answer is the caller's part.
 */
#include "upnp/soap.h"

#include <charconv>
#include <optional>

#include "base/strings.h"
#include "upnp/xml_reading.h"

namespace velmora::upnp {
namespace {

// Namespaces are identifiers compared as text, so changing a single character would name a
// different one.
constexpr std::string_view kEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::string_view kEncodingNamespace = "http://schemas.xmlsoap.org/soap/encoding/";

// The element at Envelope/Body/`response`/`argument` of a SOAP answer, or none.
pugi::xml_node AnswerArgument(const pugi::xml_document& doc, std::string_view response,
                              std::string_view argument) {
  pugi::xml_node node = doc.document_element();
  if (LocalName(node) != "Envelope") return {};
  // Each step searches from the node the previous one found, and the first failure returns a null
  // node, which tests false. "Body" is wrapped in a string_view because the braced list needs a
  // single element type.
  for (std::string_view step : {std::string_view("Body"), response, argument}) {
    node = ChildElement(node, step);
    if (!node) return {};
  }
  return node;
}

// Returns an empty string alike for unparsable XML, an absent element and a blank one;
// ExternalIPFromAnswer takes each as the cue for its text search.
std::string ExternalIPFromXML(std::string_view answer) {
  Result<std::unique_ptr<pugi::xml_document>> doc = ParseXML(answer);
  if (!doc) return {};
  const pugi::xml_node node =
      AnswerArgument(**doc, "GetExternalIPAddressResponse", "NewExternalIPAddress");
  return node ? std::string(TrimSpace(ElementText(node))) : std::string();
}

std::optional<std::int64_t> ReadCount(const pugi::xml_node& node) {
  const std::string text(TrimSpace(ElementText(node)));
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars succeeds on a numeric prefix, so the end is checked too: "12x" would otherwise read
  // as 12. Blank text, negative numbers and values beyond 64 bits are refused as well.
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

// Reads the input once and only appends, so the ampersand of an inserted entity is not escaped
// again. The result fits both element text and quoted attributes.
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

// Inserts `action_element` unchanged, since escaping it would destroy its tags; the caller must
// pass well-formed XML, as ActionElement produces.
std::string SOAPEnvelope(std::string_view action_element) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<s:Envelope xmlns:s=\"{}\" s:encodingStyle=\"{}\">"
      "<s:Body>{}</s:Body>"
      "</s:Envelope>",
      kEnvelopeNamespace, kEncodingNamespace, action_element);
}

// Only the service type and the values are escaped. `action` and the argument names become tag
// names as they are, so they must be valid XML names. Arguments appear in the order the list
// yields them.
std::string ActionElement(std::string_view action, std::string_view service_type,
                          const SOAPArguments& arguments) {
  std::string out = fmt::format("<u:{} xmlns:u=\"{}\">", action, XMLEscape(service_type));
  for (const auto& [name, value] : arguments) {
    out += fmt::format("<{0}>{1}</{0}>", name, XMLEscape(value));
  }
  out += fmt::format("</u:{}>", action);
  return out;
}

// An empty NewRemoteHost stands for any remote host. The protocol is upper-cased, so "tcp" is sent
// as "TCP", the spelling UPnP defines.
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

// Remote host, external port and protocol together identify a mapping, so these three must equal
// what AddPortMappingElement sent.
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

// Looks a mapping up by the same three arguments that deletion uses; the rest of the entry comes
// back in the answer.
std::string GetSpecificPortMappingEntryElement(std::string_view service_type,
                                               std::int64_t external_port,
                                               std::string_view protocol) {
  return ActionElement("GetSpecificPortMappingEntry", service_type,
                       {
                           {"NewRemoteHost", ""},
                           {"NewExternalPort", std::to_string(external_port)},
                           {"NewProtocol", ToUpperAscii(protocol)},
                       });
}

// Only the internal client is required. An absent port or lease keeps the entry's default, but one
// that is present and not a plain count makes the whole entry unreadable.
Result<PortMappingEntry> PortMappingEntryFromAnswer(std::string_view answer) {
  const auto unreadable = [] { return Fail("unreadable port mapping entry in router response"); };
  Result<std::unique_ptr<pugi::xml_document>> doc = ParseXML(answer);
  if (!doc) return unreadable();
  const auto argument = [&](std::string_view name) {
    return AnswerArgument(**doc, "GetSpecificPortMappingEntryResponse", name);
  };
  const pugi::xml_node client = argument("NewInternalClient");
  if (!client) return unreadable();
  PortMappingEntry entry;
  entry.internal_client = TrimSpace(ElementText(client));
  if (const pugi::xml_node port = argument("NewInternalPort")) {
    const std::optional<std::int64_t> value = ReadCount(port);
    if (!value) return unreadable();
    entry.internal_port = *value;
  }
  if (const pugi::xml_node lease = argument("NewLeaseDuration")) {
    const std::optional<std::int64_t> value = ReadCount(lease);
    if (!value) return unreadable();
    entry.lease_seconds = *value;
  }
  const pugi::xml_node enabled = argument("NewEnabled");
  // An absent element counts as enabled, and so does text other than "0".
  entry.enabled = !enabled || TrimSpace(ElementText(enabled)) != "0";
  return entry;
}

Result<std::string> ExternalIPFromAnswer(std::string_view answer) {
  // An empty result isn't final: it leads on to the plain text search below.
  if (std::string from_xml = ExternalIPFromXML(answer); !from_xml.empty()) return from_xml;

  // Some gateways answer with a namespace arrangement an XML reader cannot follow; the element
  // text itself is still there to be found.
  constexpr std::string_view kOpen = "<NewExternalIPAddress>";
  constexpr std::string_view kClose = "</NewExternalIPAddress>";
  const std::size_t open = answer.find(kOpen);
  const std::size_t close = answer.find(kClose);
  // Besides absent tags, this refuses a closing tag that precedes the opening one. Once it passes,
  // the closing tag starts at or after the opening tag's end, because that tag contains no second
  // "<", so `close - start` can't wrap around.
  if (open == std::string_view::npos || close == std::string_view::npos || open >= close) {
    return Fail("external IP not found in router response");
  }
  const std::size_t start = open + kOpen.size();
  // A blank element gives an empty string here, not an error.
  return std::string(TrimSpace(answer.substr(start, close - start)));
}

}  // namespace velmora::upnp
