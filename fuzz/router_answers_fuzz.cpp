// Fuzz target for what a router on the LAN answers a port-mapping request with: a PCP MAP
// response datagram, and the SOAP answer to GetSpecificPortMappingEntry (the first byte of the
// input chooses which). A PCP response is accepted only in its own version, opcode and size, and
// its external address is a dotted IPv4 address or empty; an entry never reads a negative port or
// lease, and its internal client is trimmed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "base/strings.h"
#include "upnp/gateway.h"
#include "upnp/pcp.h"
#include "upnp/soap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    const auto response = velmora::upnp::DecodePCPMapResponse(rest);
    if (!response) return 0;
    if (rest.size() < 60 || rest[0] != 2 || rest[1] != 0x81) std::abort();
    if (!response->external_ip.empty() &&
        !velmora::upnp::ParseIPv4Address(response->external_ip)) {
      std::abort();
    }
    return 0;
  }
  const std::string_view answer(reinterpret_cast<const char*>(rest.data()), rest.size());
  const auto entry = velmora::upnp::PortMappingEntryFromAnswer(answer);
  if (!entry) return 0;
  if (entry->internal_port < 0 || entry->lease_seconds < 0 ||
      velmora::TrimSpace(entry->internal_client) != entry->internal_client) {
    std::abort();
  }
  return 0;
}
