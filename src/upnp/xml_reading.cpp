#include "upnp/xml_reading.h"

namespace velmora::upnp {

Result<std::unique_ptr<pugi::xml_document>> ParseXML(std::string_view text) {
  auto doc = std::make_unique<pugi::xml_document>();
  // Without parse_doctype the parser skips any DTD, and it never expands entities of its own
  // definition, so a hostile document cannot make it fetch or balloon anything.
  const pugi::xml_parse_result parsed =
      doc->load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto);
  if (!parsed) {
    return Fail("{} at offset {}", parsed.description(), static_cast<long long>(parsed.offset));
  }
  return doc;
}

std::string_view LocalName(const pugi::xml_node& node) {
  const std::string_view name = node.name();
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node ChildElement(const pugi::xml_node& node, std::string_view local_name) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_element && LocalName(child) == local_name) return child;
  }
  return {};
}

std::string ElementText(const pugi::xml_node& node) {
  std::string text;
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      text += child.value();
    }
  }
  return text;
}

}  // namespace velmora::upnp
