/*
 * Finds the host's IPv4 default gateway in the kernel's route table and converts IPv4 addresses to
 * and from text. Reading the table is kept apart from parsing it, so the parser works on any text
 * handed to it.
 */
#include "upnp/gateway.h"

#include <arpa/inet.h>
#include <net/route.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include "base/strings.h"

namespace velmora::upnp {
namespace {

// The whole text must be hexadecimal digits that fit 32 bits: "0003" gives 3, while an empty text,
// "zz" or "0x3" gives nothing.
std::optional<std::uint32_t> ParseHex(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<in_addr> ParseDefaultGateway(std::string_view route_table) {
  // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ..., addresses as the
  // kernel stores them (network byte order) printed in hexadecimal. The first line names them.
  std::istringstream lines{std::string(route_table)};
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags;
    if (!(fields >> iface >> destination >> gateway >> flags)) continue;
    const auto dest = ParseHex(destination);
    const auto via = ParseHex(gateway);
    const auto bits = ParseHex(flags);
    if (!dest || !via || !bits || *dest != 0 || *via == 0) continue;
    if ((*bits & RTF_UP) == 0 || (*bits & RTF_GATEWAY) == 0) continue;
    in_addr address{};
    // No byte swap is needed: on a little-endian host "0101A8C0" parses to a number whose bytes in
    // memory are C0 A8 01 01, which is 192.168.1.1.
    address.s_addr = *via;
    return address;
  }
  return std::nullopt;
}

Result<in_addr> DefaultGateway() {
  // If the file cannot be opened, the text stays empty and the result is the "no default gateway"
  // error.
  std::ifstream file("/proc/net/route");
  std::stringstream text;
  text << file.rdbuf();
  const std::optional<in_addr> gateway = ParseDefaultGateway(text.str());
  if (!gateway) return Fail("no default gateway");
  return *gateway;
}

std::string IPv4Text(in_addr address) {
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) return {};
  return text;
}

std::optional<in_addr> ParseIPv4Address(std::string_view text) {
  // inet_pton needs a terminating zero, which a string_view does not promise.
  const std::string copy(text);
  in_addr address{};
  if (inet_pton(AF_INET, copy.c_str(), &address) != 1) return std::nullopt;
  return address;
}

}  // namespace velmora::upnp
