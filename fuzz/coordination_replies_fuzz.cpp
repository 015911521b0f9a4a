// Fuzz target for the coordination server's replies, read as every record the client expects. A
// reply that decodes must encode to JSON that decodes to the same record again (compared through
// its encoding, since the records carry no comparison of their own).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cvserver/json_body.h"
#include "cvserver/replies.h"

namespace {

using namespace velmora::cvserver;

template <class Reply>
void DecodeAndRoundTrip(std::string_view body) {
  Reply first;
  if (!DecodeReply(body, first)) return;
  const std::string encoded = velmora::json::Encode(first);
  Reply second;
  if (!DecodeReply(encoded, second) || velmora::json::Encode(second) != encoded) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  DecodeAndRoundTrip<Acknowledgement>(body);
  DecodeAndRoundTrip<ErrorBody>(body);
  DecodeAndRoundTrip<RegisterResponse>(body);
  DecodeAndRoundTrip<PortCheckResult>(body);
  DecodeAndRoundTrip<OfferPollReply>(body);
  return 0;
}
