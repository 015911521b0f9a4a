// Fuzz target for the router's device description, which any machine answering the SSDP search
// can serve: decoding, the walk for the WAN connection service, and resolving its control URL
// against the description's address, as the port mapping does. A service the walk returns is
// always one of the two WAN connection kinds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/url.h"
#include "upnp/description.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  auto desc = velmora::upnp::DecodeDescription(xml);
  if (!desc) return 0;
  const velmora::upnp::WANService found = velmora::upnp::scanDevice(desc->device);
  if (found.control_url.empty()) return 0;
  if (found.service_type.find("WANIPConnection:") == std::string::npos &&
      found.service_type.find("WANPPPConnection:") == std::string::npos) {
    std::abort();
  }
  (void)velmora::http::ResolveReference("http://192.168.1.1:5000/rootDesc.xml", found.control_url);
  return 0;
}
