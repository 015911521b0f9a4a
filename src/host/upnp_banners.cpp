#include "host/upnp_banners.h"

#include <fmt/format.h>

namespace velmora::host {

std::string ActiveBanner(std::string_view version, std::int64_t port) {
  return fmt::format(
      "Host Agent (v{}) Running  |  Direct Port: {} (UPnP Active)  |  Cloud Relay: Ready  |  "
      "Server: Online",
      version, port);
}

std::string InactiveBanner(std::string_view version, std::int64_t port) {
  return fmt::format(
      "Host Agent (v{}) Running  |  Direct Port: {}  |  Cloud Relay: Ready  |  Server: Online",
      version, port);
}

}  // namespace velmora::host
