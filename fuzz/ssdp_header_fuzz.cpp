// Fuzz target for the answers to an SSDP search, which any machine on the LAN can send. A header
// value is trimmed, never runs past its line, and is a piece of the answer; the LOCATION found
// goes on to the URL parser, as the search does with it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "http/url.h"
#include "upnp/ssdp.h"

namespace {

void CheckHeaderValue(std::string_view answer, const std::string& value) {
  if (velmora::TrimSpace(value) != value || value.find("\r\n") != std::string::npos ||
      answer.find(value) == std::string_view::npos) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  for (std::string_view name : {"ST", "USN", "SERVER"}) {
    CheckHeaderValue(answer, velmora::upnp::parseHeader(answer, name));
  }
  const std::string location = velmora::upnp::parseHeader(answer, "location");
  CheckHeaderValue(answer, location);
  if (!location.empty()) (void)velmora::http::URLHost(location);
  return 0;
}
