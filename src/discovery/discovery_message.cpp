#include "discovery/discovery_message.h"

#include <fmt/format.h>

#include <array>

namespace velmora::discovery {
namespace {

constexpr std::string_view kRequestKeyword = "VELMOR_DISCOVER";

// The UTF-8 forms of the white-space characters beyond ASCII: U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
constexpr std::array<std::string_view, 19> kUnicodeSpaces = {
    "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81",
    "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86",
    "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8",
    "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80",
};

// The length of the white-space character that `text` starts with, or 0.
std::size_t LeadingSpaceLength(std::string_view text) {
  if (text.empty()) return 0;
  switch (text.front()) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
      return 1;
    default:
      break;
  }
  for (std::string_view space : kUnicodeSpaces) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::string_view SkipSpaces(std::string_view text) {
  while (const std::size_t n = LeadingSpaceLength(text)) text.remove_prefix(n);
  return text;
}

}  // namespace

bool IsDiscoveryRequest(std::string_view datagram) {
  // The keyword neither starts nor ends with white space, so "trimmed equals keyword" is
  // "spaces, keyword, spaces", which needs no backward UTF-8 decoding.
  const std::string_view rest = SkipSpaces(datagram);
  if (!rest.starts_with(kRequestKeyword)) return false;
  return SkipSpaces(rest.substr(kRequestKeyword.size())).empty();
}

std::string OfferReply(std::string_view host_name, std::int64_t listen_port) {
  return fmt::format("VELMOR_OFFER:{}:{}", host_name.empty() ? kFallbackHostName : host_name,
                     listen_port);
}

}  // namespace velmora::discovery
