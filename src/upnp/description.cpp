/*
 * Turns description XML into a plain tree of devices and services, then searches that tree for a
 * usable WAN connection service. A wrong document element or too deep a nesting is an error, while
 * a search that finds nothing simply returns empty texts. The two halves share no state beyond the
 * tree handed from one to the other.
 */
#include "upnp/description.h"

#include <optional>

#include "base/strings.h"
#include "upnp/xml_reading.h"

namespace velmora::upnp {
namespace {

// The closing colon leaves the version open but fixes the name: a type ending in
// "WANIPConnection:2" matches, "WANIPConnection2:1" does not.
constexpr std::string_view kWANIPPrefix = "urn:schemas-upnp-org:service:WANIPConnection:";
constexpr std::string_view kWANPPPPrefix = "urn:schemas-upnp-org:service:WANPPPConnection:";

Result<DeviceEntry> DecodeDevice(const pugi::xml_node& node, int depth) {
  // The root device is depth 1, so 32 levels pass and the 33rd fails before its children are
  // visited. This also bounds the recursion of scanDevice over decoded trees.
  if (depth > kMaxDeviceDepth) return Fail("devices nested deeper than {} levels", kMaxDeviceDepth);
  DeviceEntry device;
  // The callbacks return nothing, so a nested error is carried out through this variable; once it
  // is set, the remaining devices are skipped.
  std::optional<Error> failure;
  ForEachChildElement(node, "deviceList", [&](const pugi::xml_node& list) {
    ForEachChildElement(list, "device", [&](const pugi::xml_node& child) {
      if (failure) return;
      Result<DeviceEntry> decoded = DecodeDevice(child, depth + 1);
      if (!decoded) {
        failure = decoded.error();
        return;
      }
      device.devices.push_back(std::move(*decoded));
    });
  });
  if (failure) return std::unexpected(std::move(*failure));
  ForEachChildElement(node, "serviceList", [&](const pugi::xml_node& list) {
    ForEachChildElement(list, "service", [&](const pugi::xml_node& service) {
      device.services.push_back(ServiceEntry{ElementText(ChildElement(service, "serviceType")),
                                             ElementText(ChildElement(service, "controlURL"))});
    });
  });
  return device;
}

Result<RootDeviceDesc> DecodeRoot(std::string_view xml) {
  Result<std::unique_ptr<pugi::xml_document>> doc = ParseXML(xml);
  if (!doc) return std::unexpected(doc.error());
  const pugi::xml_node root = (*doc)->document_element();
  if (LocalName(root) != "root") {
    return Fail("expected element <root> but found <{}>", std::string(LocalName(root)));
  }
  RootDeviceDesc desc;
  // A root without a device still decodes, to an empty device in which the search finds nothing.
  if (const pugi::xml_node device = ChildElement(root, "device")) {
    Result<DeviceEntry> decoded = DecodeDevice(device, 1);
    if (!decoded) return std::unexpected(decoded.error());
    desc.device = std::move(*decoded);
  }
  return desc;
}

bool IsWANConnectionType(std::string_view type) {
  return type.starts_with(kWANIPPrefix) || type.starts_with(kWANPPPPrefix);
}

}  // namespace

Result<RootDeviceDesc> DecodeDescription(std::string_view xml) {
  Result<RootDeviceDesc> desc = DecodeRoot(xml);
  if (!desc) return FailWrap(desc.error(), "could not parse router description XML");
  return desc;
}

WANService findWANService(const std::vector<ServiceEntry>& services) {
  for (const ServiceEntry& service : services) {
    const std::string_view type = TrimSpace(service.service_type);
    if (!IsWANConnectionType(type)) continue;
    const std::string_view control = TrimSpace(service.control_url);
    if (control.empty()) return {};
    // Copies the trimmed texts, since the views point into `services`.
    return WANService{std::string(control), std::string(type)};
  }
  return {};
}

WANService scanDevice(const DeviceEntry& device) {
  WANService found = findWANService(device.services);
  // An empty control URL is the mark for "not found", so a device whose own list gave up on one
  // still has its children searched.
  if (!found.control_url.empty()) return found;
  for (const DeviceEntry& child : device.devices) {
    found = scanDevice(child);
    if (!found.control_url.empty()) return found;
  }
  return {};
}

}  // namespace velmora::upnp
