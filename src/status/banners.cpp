/*
 * Fills fixed templates with the caller's values and returns each text as a new string; nothing is
 * stored, so the calls need no order. The templates add the "v" themselves, so `version` comes
 * without it. Where a literal is split over two lines the pieces join with nothing between them,
 * so a blank at the break has to stand inside one of them.
 */
#include "status/banners.h"

#include <fmt/format.h>

#include "base/strings.h"

namespace velmora::status {

// The two blanks on either side of each bar belong to the texts.

std::string RunningBanner(std::string_view version, std::int64_t port) {
  return fmt::format(
      "Host Agent (v{}) Running  |  Direct Port: {}  |  Cloud Relay: Ready  |  Server: Online",
      version, port);
}

std::string ActiveStatus(std::string_view protocol) {
  return fmt::format("{} Active", protocol);
}

std::string MappedBanner(std::string_view version, std::int64_t port, std::string_view protocol) {
  // The bracket comes from ActiveStatus, so the banner and the quoted status agree: "UPnP" gives
  // "18420 (UPnP Active)".
  return fmt::format(
      "Host Agent (v{}) Running  |  Direct Port: {} ({})  |  Cloud Relay: Ready  |  "
      "Server: Online",
      version, port, ActiveStatus(protocol));
}

std::string SyncingBanner(std::string_view version, std::string_view folder_name,
                          std::string_view client_name, std::string_view connection) {
  // Placeholders are filled by position and all four values are text, so swapped arguments would
  // still compile.
  return fmt::format("Host Agent (v{}) — Syncing {} with {} ({})...", version, Quote(folder_name),
                     client_name, connection);
}

std::string LastSyncBanner(std::string_view version, std::string_view clock,
                           std::string_view connection) {
  return fmt::format("Host Agent (v{}) Running  |  Last Sync: {} ({})  |  Cloud Relay: Ready",
                     version, clock, connection);
}

std::string PortOpenBanner(std::string_view version, std::int64_t port) {
  return fmt::format(
      "Host Agent (v{}) Running  |  Direct Port: {} (Open)  |  Cloud Relay: Ready  |  Server: "
      "Online",
      version, port);
}

std::string PortBlockedBanner(std::string_view version) {
  return fmt::format(
      "Host Agent (v{}) Running  |  Direct WAN: Blocked (VPN)  |  Coturn Relay: Ready  |  "
      "Server: Online",
      version);
}

}  // namespace velmora::status
