#include "protocol/codec.h"

#include <algorithm>
#include <array>
#include <limits>

#include "protocol/json_schema.h"

namespace velmora::protocol {

namespace {

std::string_view AsText(std::span<const std::byte> payload) {
  return {reinterpret_cast<const char*>(payload.data()), payload.size()};
}

constexpr std::size_t kHeaderSize = 5;
constexpr std::size_t kFirstPayloadStep = 64 * 1024;
constexpr std::size_t kOneWriteLimit = 4 * 1024;

}  // namespace

Result<void> WriteFrame(Writer& writer, MsgType type, std::span<const std::byte> payload) {
  // The length field counts the type byte too; a payload it cannot count would desynchronise
  // the stream for the peer, so it is refused rather than written with a wrapped length.
  if (payload.size() >= std::numeric_limits<std::uint32_t>::max()) {
    return Fail("frame payload of {} bytes does not fit the length field", payload.size());
  }
  const auto length = static_cast<std::uint32_t>(payload.size() + 1);
  const std::array<std::byte, kHeaderSize> header{
      std::byte(length >> 24), std::byte(length >> 16), std::byte(length >> 8),
      std::byte(length),       std::byte(type),
  };
  // Over TLS each write is a record of its own (and usually a system call): a small frame goes
  // out whole in one; a large one is not copied for that.
  if (payload.size() <= kOneWriteLimit) {
    std::array<std::byte, kHeaderSize + kOneWriteLimit> whole;
    std::ranges::copy(header, whole.begin());
    std::ranges::copy(payload, whole.begin() + kHeaderSize);
    return writer.Write(std::span(whole).first(kHeaderSize + payload.size()));
  }
  if (auto ok = writer.Write(header); !ok) return ok;
  return writer.Write(payload);
}

Result<Frame> ReadFrame(Reader& reader) {
  std::array<std::byte, kHeaderSize> header;
  if (auto ok = ReadFull(reader, header); !ok) return Fail(ok.error());
  const std::uint32_t length = std::to_integer<std::uint32_t>(header[0]) << 24 |
                               std::to_integer<std::uint32_t>(header[1]) << 16 |
                               std::to_integer<std::uint32_t>(header[2]) << 8 |
                               std::to_integer<std::uint32_t>(header[3]);
  if (length < 1) return Fail("invalid frame size: less than 1");
  // Checked before allocating, so a peer cannot make the host reserve more than the limit.
  if (length > kMaxFrameLength) {
    return Fail("frame size {} exceeds max allowed {}", length, kMaxFrameLength);
  }
  Frame frame;
  frame.type = std::to_integer<std::uint8_t>(header[4]);
  // The payload's room is reserved at once, which takes address space only: memory comes page
  // by page as the buffer grows, with the bytes that actually arrive, doubling from a small
  // first step. So a header on its own cannot make the host commit 64 MiB, and no byte of a
  // large payload (a manifest) is copied or zeroed more than once.
  const std::size_t size = length - 1;
  frame.payload.reserve(size);
  std::size_t step = std::min(size, kFirstPayloadStep);
  while (frame.payload.size() < size) {
    const std::size_t have = frame.payload.size();
    frame.payload.resize(have + step);
    if (auto ok = ReadFull(reader, std::span(frame.payload).subspan(have)); !ok) {
      // The header has been read, so a stream that ends here was cut mid-frame; it must not
      // look like the clean end of stream that closes a transfer.
      if (ok.error().Is(ErrorKind::end_of_stream)) {
        return Fail(Error("unexpected end of stream", ErrorKind::unexpected_end));
      }
      return Fail(ok.error());
    }
    step = std::min(size - frame.payload.size(), frame.payload.size());
  }
  return frame;
}

Result<void> CheckFrameType(const Frame& frame, MsgType expected) {
  if (frame.type == static_cast<std::uint8_t>(MsgType::MsgError)) {
    // The peer's explanation is best effort: an undecodable one still ends the exchange.
    ErrorMessage remote;
    (void)DecodeJSON(frame.payload, remote);
    return Fail("remote error: {}", remote.message);
  }
  if (frame.type != static_cast<std::uint8_t>(expected)) {
    return Fail("unexpected message type 0x{:02x}, expected 0x{:02x}", frame.type,
                static_cast<std::uint8_t>(expected));
  }
  return {};
}

std::string EncodeJSON(const HelloMessage& m) {
  return json::Encode(m);
}
std::string EncodeJSON(const AuthResponseMessage& m) {
  return json::Encode(m);
}
std::string EncodeJSON(const ManifestMessage& m) {
  return json::Encode(m);
}
std::string EncodeJSON(const SyncPlanResponse& m) {
  return json::Encode(m);
}
std::string EncodeJSON(const FileEntry& m) {
  return json::Encode(m);
}
std::string EncodeJSON(const FileAckMessage& m) {
  return json::Encode(m);
}
std::string EncodeJSON(const SummaryMessage& m) {
  return json::Encode(m);
}
std::string EncodeJSON(const ErrorMessage& m) {
  return json::Encode(m);
}

Result<void> DecodeJSON(std::span<const std::byte> p, HelloMessage& out) {
  return json::Decode(AsText(p), out);
}
Result<void> DecodeJSON(std::span<const std::byte> p, AuthResponseMessage& out) {
  return json::Decode(AsText(p), out);
}
Result<void> DecodeJSON(std::span<const std::byte> p, ManifestMessage& out) {
  return json::Decode(AsText(p), out);
}
Result<void> DecodeJSON(std::span<const std::byte> p, SyncPlanResponse& out) {
  return json::Decode(AsText(p), out);
}
Result<void> DecodeJSON(std::span<const std::byte> p, FileEntry& out) {
  return json::Decode(AsText(p), out);
}
Result<void> DecodeJSON(std::span<const std::byte> p, FileAckMessage& out) {
  return json::Decode(AsText(p), out);
}
Result<void> DecodeJSON(std::span<const std::byte> p, SummaryMessage& out) {
  return json::Decode(AsText(p), out);
}
Result<void> DecodeJSON(std::span<const std::byte> p, ErrorMessage& out) {
  return json::Decode(AsText(p), out);
}

}  // namespace velmora::protocol
