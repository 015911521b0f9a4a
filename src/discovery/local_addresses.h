// The host's own LAN IPv4 addresses. The first one is what the host registers with the
// coordination server, offers to the router for port mapping and shows to the user.
#pragma once

#include <string>
#include <vector>

namespace velmora::discovery {

// The IPv4 source address the system would use for traffic to the Internet, in dotted decimal,
// or "" when there is none (no route, or only loopback). Learned by connecting a UDP socket,
// which sends nothing.
std::string GetOutboundIP();

// The outbound address first (when known), then every other IPv4 address of the interfaces
// that are up, are not loopback and are not virtual adapters of containers or virtual
// machines, in interface order and, within an interface, address order; without duplicates.
// Empty on a machine without network.
std::vector<std::string> GetLocalIPv4List();

// One network interface as the address list sees it.
struct InterfaceInfo {
  std::string name;
  bool up = false;
  bool loopback = false;
  std::vector<std::string> ipv4_addresses;  // dotted decimal, those that have a network mask
};

// The interfaces in the order the system lists them; empty when enumeration fails.
std::vector<InterfaceInfo> ListInterfaces();

// The list rule of GetLocalIPv4List, apart from the system calls.
std::vector<std::string> SelectLocalAddresses(const std::string& outbound,
                                              const std::vector<InterfaceInfo>& interfaces);

}  // namespace velmora::discovery
