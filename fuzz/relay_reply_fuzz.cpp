// Fuzz target for the relay's reply line. The reader must stop right after the first line feed,
// since what follows is already the client's session stream, and accept exactly the replies
// whose trimmed line begins with "OK".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/strings.h"
#include "support/memory_stream.h"
#include "transport/relay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  velmora::testing::MemoryReader reader(velmora::testing::BytesOf(reply));
  const auto accepted = velmora::transport::ReadRelayAcceptance(reader);

  const std::size_t line_feed = reply.find('\n');
  const bool complete =
      line_feed != std::string_view::npos && line_feed <= velmora::transport::kMaxRelayReplyLine;
  if (!complete) {
    if (accepted) std::abort();
    return 0;
  }
  if (reader.Position() != line_feed + 1) std::abort();
  const bool ok = velmora::TrimSpace(reply.substr(0, line_feed)).starts_with("OK");
  if (accepted.has_value() != ok) std::abort();
  return 0;
}
