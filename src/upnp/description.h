// The router's device description: decoding it and walking its devices for the WAN connection
// service that takes port-mapping commands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmora::upnp {

struct ServiceEntry {
  std::string service_type;
  std::string control_url;
};

struct DeviceEntry {
  std::vector<DeviceEntry> devices;    // from deviceList, in document order
  std::vector<ServiceEntry> services;  // from serviceList, in document order
};

struct RootDeviceDesc {
  DeviceEntry device;
};

// Real gateways nest three or four devices; anything deeper is refused rather than walked, so
// a hostile description cannot exhaust the stack.
inline constexpr int kMaxDeviceDepth = 32;

// Decodes a description document whose document element is `root`. Elements are matched by
// local name; everything else is ignored. Fails with "could not parse router description
// XML: <cause>".
Result<RootDeviceDesc> DecodeDescription(std::string_view xml);

// A WAN connection service found in the description; both texts are empty when none was.
struct WANService {
  std::string control_url;
  std::string service_type;
  bool operator==(const WANService&) const = default;
};

// The first service of the list whose trimmed type is a WANIPConnection or WANPPPConnection
// of any version. When that service has an empty control URL the list yields nothing: a later
// service of the same list is not considered.
WANService findWANService(const std::vector<ServiceEntry>& services);

// Depth first: the device's own services, then each child device in document order.
WANService scanDevice(const DeviceEntry& device);

}  // namespace velmora::upnp
