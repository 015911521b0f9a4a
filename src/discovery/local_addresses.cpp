#include "discovery/local_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/unique_fd.h"

namespace velmora::discovery {
namespace {

// Connecting to this address only makes the kernel pick the route and source address for it;
// no datagram is ever sent. Any address the default route carries would do: one from the
// documentation range means even a mistaken send could reach nobody.
constexpr char kProbeAddress[] = "192.0.2.1";
constexpr std::uint16_t kProbePort = 80;

// Adapters of container and virtual-machine software: their addresses are not reachable from
// the LAN, so they must never become the host's registered address.
constexpr std::array<std::string_view, 5> kVirtualAdapterMarks = {"vethernet", "wsl", "docker",
                                                                  "virtualbox", "vmware"};

std::string DottedDecimal(const in_addr& addr) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &addr, text, sizeof text);
  return text;
}

bool IsVirtualAdapter(std::string_view name) {
  std::string lowered(name);
  std::ranges::transform(lowered, lowered.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return std::ranges::any_of(kVirtualAdapterMarks, [&](std::string_view mark) {
    return lowered.find(mark) != std::string::npos;
  });
}

// The IPv4 form of an interface address: a plain IPv4 address or an IPv4-mapped IPv6 one.
std::optional<in_addr> IPv4Form(const sockaddr* addr) {
  if (addr->sa_family == AF_INET) return reinterpret_cast<const sockaddr_in*>(addr)->sin_addr;
  if (addr->sa_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      in_addr v4;
      std::memcpy(&v4, v6.s6_addr + 12, sizeof v4);
      return v4;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string GetOutboundIP() {
  const UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return "";
  sockaddr_in probe{};
  probe.sin_family = AF_INET;
  probe.sin_port = htons(kProbePort);
  ::inet_pton(AF_INET, kProbeAddress, &probe.sin_addr);
  sockaddr_in local{};
  socklen_t local_len = sizeof local;
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&probe), sizeof probe) != 0 ||
      ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
      local.sin_family != AF_INET) {
    return "";
  }
  const auto first_byte = static_cast<unsigned>(ntohl(local.sin_addr.s_addr) >> 24);
  if (first_byte == 127 || local.sin_addr.s_addr == htonl(INADDR_ANY)) return "";
  return DottedDecimal(local.sin_addr);
}

std::vector<InterfaceInfo> ListInterfaces() {
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return {};
  std::vector<InterfaceInfo> interfaces;
  // getifaddrs lists entries family by family; regroup them per interface, in the order the
  // interfaces first appear (the link-layer entries come first, in interface index order).
  for (const ifaddrs* entry = all; entry != nullptr; entry = entry->ifa_next) {
    // Address labels such as "eth0:1" belong to their interface "eth0".
    std::string_view name(entry->ifa_name);
    name = name.substr(0, name.find(':'));
    auto it = std::ranges::find(interfaces, name, &InterfaceInfo::name);
    if (it == interfaces.end()) {
      it = interfaces.insert(interfaces.end(),
                             InterfaceInfo{.name = std::string(name),
                                           .up = (entry->ifa_flags & IFF_UP) != 0,
                                           .loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0,
                                           .ipv4_addresses = {}});
    }
    if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr) continue;
    if (const auto v4 = IPv4Form(entry->ifa_addr)) it->ipv4_addresses.push_back(DottedDecimal(*v4));
  }
  ::freeifaddrs(all);
  return interfaces;
}

std::vector<std::string> SelectLocalAddresses(const std::string& outbound,
                                              const std::vector<InterfaceInfo>& interfaces) {
  std::vector<std::string> list;
  if (!outbound.empty()) list.push_back(outbound);
  for (const InterfaceInfo& interface : interfaces) {
    if (!interface.up || interface.loopback || IsVirtualAdapter(interface.name)) continue;
    for (const std::string& address : interface.ipv4_addresses) {
      if (std::ranges::find(list, address) == list.end()) list.push_back(address);
    }
  }
  return list;
}

std::vector<std::string> GetLocalIPv4List() {
  return SelectLocalAddresses(GetOutboundIP(), ListInterfaces());
}

}  // namespace velmora::discovery
