/*
 * Formats the texts from the arguments alone and keeps no state; the active banner takes its
 * bracketed status from ActiveStatus, so banner and quoted status cannot differ.
 */
#include "host/upnp_banners.h"

#include <fmt/format.h>

namespace velmora::host {

std::string ActiveStatus(std::string_view protocol) {
  return fmt::format("{} Active", protocol);
}

std::string ActiveBanner(std::string_view version, std::int64_t port, std::string_view protocol) {
  return fmt::format(
      "Host Agent (v{}) Running  |  Direct Port: {} ({})  |  Cloud Relay: Ready  |  "
      "Server: Online",
      version, port, ActiveStatus(protocol));
}

std::string InactiveBanner(std::string_view version, std::int64_t port) {
  return fmt::format(
      "Host Agent (v{}) Running  |  Direct Port: {}  |  Cloud Relay: Ready  |  Server: Online",
      version, port);
}

// The newer address is printed first although it is the second parameter; unlike the banners, this
// text ends its own line.
std::string ExternalAddressChangedLine(std::string_view previous, std::string_view current) {
  return fmt::format("Router reports a new external address: {} (was {})\n", current, previous);
}

}  // namespace velmora::host
