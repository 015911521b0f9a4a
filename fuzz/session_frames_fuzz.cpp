// Fuzz target for everything a peer controls before authentication and during a transfer: the
// frame reader and the JSON decoders. Every record that decodes must encode and decode back to
// itself, so the writer and the reader can never drift apart. A manifest read from the stream
// as it arrives, into the packed form the host keeps, must decode exactly when the whole frame
// decodes into the full records, and to the same content.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "protocol/codec.h"
#include "support/memory_stream.h"

namespace {

using namespace velmora::protocol;

template <class Message>
void DecodeAndRoundTrip(std::span<const std::byte> payload) {
  Message first;
  if (!DecodeJSON(payload, first)) return;
  const std::string json = EncodeJSON(first);
  Message second;
  if (!DecodeJSON(std::as_bytes(std::span(json)), second) || !(second == first)) std::abort();
}

void DecodeAsEveryRecord(std::span<const std::byte> payload) {
  DecodeAndRoundTrip<HelloMessage>(payload);
  DecodeAndRoundTrip<AuthResponseMessage>(payload);
  DecodeAndRoundTrip<ManifestMessage>(payload);
  DecodeAndRoundTrip<SyncPlanResponse>(payload);
  DecodeAndRoundTrip<FileEntry>(payload);
  DecodeAndRoundTrip<FileAckMessage>(payload);
  DecodeAndRoundTrip<SummaryMessage>(payload);
  DecodeAndRoundTrip<ErrorMessage>(payload);
}

// Reads the same stream twice, frame by frame: whole frames decoded into ManifestMessage, and
// manifests decoded from the stream into PackedManifest. Stops where either fails.
void ReadManifestsBothWays(std::span<const std::byte> bytes) {
  const std::vector<std::byte> stream(bytes.begin(), bytes.end());
  velmora::testing::MemoryReader whole(stream, 3);
  velmora::testing::MemoryReader streamed(stream, 3);
  for (;;) {
    ManifestMessage full;
    auto frame = ReadFrame(whole);
    const bool full_ok =
        frame && CheckFrameType(*frame, MsgType::MsgManifest) && DecodeJSON(frame->payload, full);
    PackedManifest packed;
    const bool packed_ok = ReadJSON(streamed, MsgType::MsgManifest, packed).has_value();
    if (full_ok != packed_ok) std::abort();
    if (!full_ok) return;
    if (!(Pack(full) == packed) || whole.Position() != streamed.Position()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* bytes = reinterpret_cast<const std::byte*>(data);
  // Short reads of three bytes exercise reassembly of headers and payloads.
  velmora::testing::MemoryReader reader(std::vector<std::byte>(bytes, bytes + size), 3);
  while (auto frame = ReadFrame(reader)) {
    (void)CheckFrameType(*frame, MsgType::MsgHello);
    DecodeAsEveryRecord(frame->payload);
  }
  ReadManifestsBothWays({bytes, size});
  // The raw input as one payload reaches the decoders without the framing in the way.
  DecodeAsEveryRecord({bytes, size});
  return 0;
}
