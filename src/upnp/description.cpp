#include "upnp/description.h"

#include <optional>

#include "base/strings.h"
#include "upnp/xml_reading.h"

namespace velmora::upnp {
namespace {

constexpr std::string_view kWANIPPrefix = "urn:schemas-upnp-org:service:WANIPConnection:";
constexpr std::string_view kWANPPPPrefix = "urn:schemas-upnp-org:service:WANPPPConnection:";

Result<DeviceEntry> decodeDevice(const pugi::xml_node& node, int depth) {
  if (depth > kMaxDeviceDepth) return fail("devices nested deeper than {} levels", kMaxDeviceDepth);
  DeviceEntry device;
  std::optional<Error> failure;
  forEachChildElement(node, "deviceList", [&](const pugi::xml_node& list) {
    forEachChildElement(list, "device", [&](const pugi::xml_node& child) {
      if (failure) return;
      Result<DeviceEntry> decoded = decodeDevice(child, depth + 1);
      if (!decoded) {
        failure = decoded.error();
        return;
      }
      device.devices.push_back(std::move(*decoded));
    });
  });
  if (failure) return std::unexpected(std::move(*failure));
  forEachChildElement(node, "serviceList", [&](const pugi::xml_node& list) {
    forEachChildElement(list, "service", [&](const pugi::xml_node& service) {
      device.services.push_back(ServiceEntry{elementText(childElement(service, "serviceType")),
                                             elementText(childElement(service, "controlURL"))});
    });
  });
  return device;
}

Result<RootDeviceDesc> decodeRoot(std::string_view xml) {
  Result<std::unique_ptr<pugi::xml_document>> doc = parseXml(xml);
  if (!doc) return std::unexpected(doc.error());
  const pugi::xml_node root = (*doc)->document_element();
  if (localName(root) != "root") {
    return fail("expected element <root> but found <{}>", std::string(localName(root)));
  }
  RootDeviceDesc desc;
  if (const pugi::xml_node device = childElement(root, "device")) {
    Result<DeviceEntry> decoded = decodeDevice(device, 1);
    if (!decoded) return std::unexpected(decoded.error());
    desc.device = std::move(*decoded);
  }
  return desc;
}

bool isWANConnectionType(std::string_view type) {
  return type.starts_with(kWANIPPrefix) || type.starts_with(kWANPPPPrefix);
}

}  // namespace

Result<RootDeviceDesc> decodeDescription(std::string_view xml) {
  Result<RootDeviceDesc> desc = decodeRoot(xml);
  if (!desc) return failWrap(desc.error(), "could not parse router description XML");
  return desc;
}

WANService findWANService(const std::vector<ServiceEntry>& services) {
  for (const ServiceEntry& service : services) {
    const std::string_view type = trimSpace(service.service_type);
    if (!isWANConnectionType(type)) continue;
    const std::string_view control = trimSpace(service.control_url);
    if (control.empty()) return {};
    return WANService{std::string(control), std::string(type)};
  }
  return {};
}

WANService scanDevice(const DeviceEntry& device) {
  WANService found = findWANService(device.services);
  if (!found.control_url.empty()) return found;
  for (const DeviceEntry& child : device.devices) {
    found = scanDevice(child);
    if (!found.control_url.empty()) return found;
  }
  return {};
}

}  // namespace velmora::upnp
