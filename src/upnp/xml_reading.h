// Reading XML from the router by local element names, whatever namespace prefixes the device
// chose: gateways disagree on prefixes, and none of our lookups depends on them.
#pragma once

#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmora::upnp {

// Parses a whole document; malformed input gives an error, never a crash.
Result<std::unique_ptr<pugi::xml_document>> ParseXML(std::string_view text);

// The element's name without its namespace prefix.
std::string_view LocalName(const pugi::xml_node& node);

// The first child element with the local name, or a null node.
pugi::xml_node ChildElement(const pugi::xml_node& node, std::string_view local_name);

// The character data directly inside the element (text and CDATA, concatenated).
std::string ElementText(const pugi::xml_node& node);

// Calls `visit` for every child element with the local name, in document order.
template <class Visit>
void ForEachChildElement(const pugi::xml_node& node, std::string_view local_name, Visit&& visit) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_element && LocalName(child) == local_name) visit(child);
  }
}

}  // namespace velmora::upnp
