#include "protocol/codec.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string_view>

#include "protocol/json_schema.h"

namespace velmora::protocol {

namespace {

std::string_view AsText(std::span<const std::byte> payload) {
  return {reinterpret_cast<const char*>(payload.data()), payload.size()};
}

constexpr std::size_t kHeaderSize = 5;
constexpr std::size_t kFirstPayloadStep = 64 * 1024;
constexpr std::size_t kOneWriteLimit = 4 * 1024;
// A payload is read for the JSON reader in pieces of at most this size.
constexpr std::size_t kPayloadPiece = 64 * 1024;

// The header has been read, so a stream that ends now was cut mid-frame; that must not look like
// the clean end of stream that closes a transfer.
Error InsideFrame(Error error) {
  if (error.Is(ErrorKind::end_of_stream)) {
    return Error("unexpected end of stream", ErrorKind::unexpected_end);
  }
  return error;
}

Result<void> CheckOtherType(std::uint8_t type, MsgType expected) {
  if (type != static_cast<std::uint8_t>(expected)) {
    return Fail("unexpected message type 0x{:02x}, expected 0x{:02x}", type,
                static_cast<std::uint8_t>(expected));
  }
  return {};
}

// The payload of a frame as a text for the JSON reader, read from the stream as the reader asks
// for it: one piece of at most kPayloadPiece bytes is held at a time.
class PayloadText final : public json::TextSource {
 public:
  PayloadText(Reader& reader, std::uint32_t size)
      : reader_(reader), left_(size), buffer_(std::min<std::size_t>(size, kPayloadPiece)) {}

  Result<std::string_view> Next() override {
    if (left_ == 0) return std::string_view();
    const std::size_t want = std::min<std::size_t>(left_, buffer_.size());
    auto got = reader_.Read(std::as_writable_bytes(std::span(buffer_).first(want)));
    if (!got) {
      failure_ = InsideFrame(got.error());
      return Fail(*failure_);
    }
    left_ -= static_cast<std::uint32_t>(*got);
    return std::string_view(buffer_.data(), *got);
  }

  const std::optional<Error>& Failure() const { return failure_; }

 private:
  Reader& reader_;
  std::uint32_t left_;
  std::vector<char> buffer_;
  std::optional<Error> failure_;
};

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

Result<FrameHeader> ReadFrameHeader(Reader& reader, std::uint32_t max_length) {
  std::array<std::byte, kHeaderSize> header;
  if (auto ok = ReadFull(reader, header); !ok) return Fail(ok.error());
  const std::uint32_t length = std::to_integer<std::uint32_t>(header[0]) << 24 |
                               std::to_integer<std::uint32_t>(header[1]) << 16 |
                               std::to_integer<std::uint32_t>(header[2]) << 8 |
                               std::to_integer<std::uint32_t>(header[3]);
  if (length < 1) return Fail("invalid frame size: less than 1");
  // Checked before anything of the payload is read or kept, so a peer cannot make the host
  // reserve more than the limit.
  max_length = std::min(max_length, kMaxFrameLength);
  if (length > max_length) return Fail("frame size {} exceeds max allowed {}", length, max_length);
  return FrameHeader{std::to_integer<std::uint8_t>(header[4]), length - 1};
}

Result<Frame> ReadFrame(Reader& reader, std::uint32_t max_length) {
  auto header = ReadFrameHeader(reader, max_length);
  if (!header) return Fail(header.error());
  Frame frame;
  frame.type = header->type;
  // The payload's room is reserved at once, which takes address space only: memory comes page
  // by page as the buffer grows, with the bytes that actually arrive, doubling from a small
  // first step. So a header on its own cannot make the host commit 64 MiB, and no byte of a
  // large payload is copied or zeroed more than once.
  const std::size_t size = header->payload_size;
  frame.payload.reserve(size);
  std::size_t step = std::min(size, kFirstPayloadStep);
  while (frame.payload.size() < size) {
    const std::size_t have = frame.payload.size();
    frame.payload.resize(have + step);
    if (auto ok = ReadFull(reader, std::span(frame.payload).subspan(have)); !ok) {
      return Fail(InsideFrame(ok.error()));
    }
    step = std::min(size - frame.payload.size(), frame.payload.size());
  }
  return frame;
}

Result<void> SkipPayload(Reader& reader, const FrameHeader& header) {
  PayloadText payload(reader, header.payload_size);
  for (;;) {
    auto piece = payload.Next();
    if (!piece) return Fail(piece.error());
    if (piece->empty()) return {};
  }
}

Result<void> CheckFrameType(const Frame& frame, MsgType expected) {
  if (frame.type == static_cast<std::uint8_t>(MsgType::MsgError)) {
    // The peer's explanation is best effort: an undecodable one still ends the exchange.
    ErrorMessage remote;
    (void)DecodeJSON(frame.payload, remote);
    return Fail("remote error: {}", remote.message);
  }
  return CheckOtherType(frame.type, expected);
}

Result<void> CheckFrameType(Reader& reader, const FrameHeader& header, MsgType expected) {
  if (header.type == static_cast<std::uint8_t>(MsgType::MsgError)) {
    ErrorMessage remote;
    PayloadText payload(reader, header.payload_size);
    (void)DecodeJSON(payload, remote);
    if (const auto& failure = payload.Failure()) return Fail(*failure);
    return Fail("remote error: {}", remote.message);
  }
  return CheckOtherType(header.type, expected);
}

namespace detail {

Result<void> DecodePayload(Reader& reader, const FrameHeader& header, PayloadDecoder decode,
                           void* target) {
  PayloadText payload(reader, header.payload_size);
  auto decoded = decode(payload, target);
  // The stream's own failure says more than what the decoder made of a text cut short.
  if (const auto& failure = payload.Failure()) return Fail(*failure);
  if (!decoded) return FailWrap(decoded.error(), "failed to unmarshal JSON");
  // The decoder read the text to its end, which is the end of the payload.
  return {};
}

}  // namespace detail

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
Result<void> DecodeJSON(std::span<const std::byte> p, PackedManifest& out) {
  return json::Decode(AsText(p), out);
}

Result<void> DecodeJSON(json::TextSource& text, HelloMessage& out) {
  return json::Decode(text, out);
}
Result<void> DecodeJSON(json::TextSource& text, AuthResponseMessage& out) {
  return json::Decode(text, out);
}
Result<void> DecodeJSON(json::TextSource& text, ManifestMessage& out) {
  return json::Decode(text, out);
}
Result<void> DecodeJSON(json::TextSource& text, SyncPlanResponse& out) {
  return json::Decode(text, out);
}
Result<void> DecodeJSON(json::TextSource& text, FileEntry& out) {
  return json::Decode(text, out);
}
Result<void> DecodeJSON(json::TextSource& text, FileAckMessage& out) {
  return json::Decode(text, out);
}
Result<void> DecodeJSON(json::TextSource& text, SummaryMessage& out) {
  return json::Decode(text, out);
}
Result<void> DecodeJSON(json::TextSource& text, ErrorMessage& out) {
  return json::Decode(text, out);
}
Result<void> DecodeJSON(json::TextSource& text, PackedManifest& out) {
  return json::Decode(text, out);
}

}  // namespace velmora::protocol
