// Framing and the JSON form of the session messages.
//
// A frame is a 4-byte big-endian length (payload length + 1), one type byte and the payload.
// The codec keeps no state and never closes the stream; every problem is an error result.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/stream.h"
#include "json/parser.h"
#include "protocol/messages.h"
#include "protocol/packed_manifest.h"

namespace velmora::protocol {

// The largest length field the reader accepts (64 MiB); checked before any allocation. A reader
// may be given a smaller limit.
inline constexpr std::uint32_t kMaxFrameLength = 64u * 1024u * 1024u;

struct Frame {
  std::uint8_t type = 0;
  std::vector<std::byte> payload;
};

// A frame whose header has been read and whose payload is next on the stream.
struct FrameHeader {
  std::uint8_t type = 0;
  std::uint32_t payload_size = 0;
};

// Writes the 5 header bytes in one write and a non-empty payload in a second; the first write
// error is returned unchanged. The 64 MiB limit is the reader's, not checked here.
Result<void> WriteFrame(Writer& writer, MsgType type, std::span<const std::byte> payload);
// Reads the 5 header bytes of a frame and checks its length field against `max_length` (no more
// than kMaxFrameLength). A stream that ends before the first header byte keeps
// ErrorKind::end_of_stream (the clean end between frames); one that ends later in the frame
// gives ErrorKind::unexpected_end.
Result<FrameHeader> ReadFrameHeader(Reader& reader, std::uint32_t max_length = kMaxFrameLength);
// Reads one frame whole, with the same errors.
Result<Frame> ReadFrame(Reader& reader, std::uint32_t max_length = kMaxFrameLength);
// Reads past the payload of a frame whose header was read, a piece at a time, keeping none of it.
Result<void> SkipPayload(Reader& reader, const FrameHeader& header);

// Each message record has an encoder and a decoder. Encoding never fails: bytes that are not
// valid UTF-8 are written as U+FFFD and a non-finite number as null. The decoders apply the
// reading rules (exact key, then key without regard to case; unknown keys ignored; null or
// missing leaves the field empty; a value of the wrong type fails the whole message) and change
// `out` only on success.
std::string EncodeJSON(const HelloMessage& m);
std::string EncodeJSON(const AuthResponseMessage& m);
std::string EncodeJSON(const ManifestMessage& m);
std::string EncodeJSON(const SyncPlanResponse& m);
std::string EncodeJSON(const FileEntry& m);
std::string EncodeJSON(const FileAckMessage& m);
std::string EncodeJSON(const SummaryMessage& m);
std::string EncodeJSON(const ErrorMessage& m);

Result<void> DecodeJSON(std::span<const std::byte> payload, HelloMessage& out);
Result<void> DecodeJSON(std::span<const std::byte> payload, AuthResponseMessage& out);
Result<void> DecodeJSON(std::span<const std::byte> payload, ManifestMessage& out);
Result<void> DecodeJSON(std::span<const std::byte> payload, SyncPlanResponse& out);
Result<void> DecodeJSON(std::span<const std::byte> payload, FileEntry& out);
Result<void> DecodeJSON(std::span<const std::byte> payload, FileAckMessage& out);
Result<void> DecodeJSON(std::span<const std::byte> payload, SummaryMessage& out);
Result<void> DecodeJSON(std::span<const std::byte> payload, ErrorMessage& out);
Result<void> DecodeJSON(std::span<const std::byte> payload, PackedManifest& out);

// The same, from a text that arrives in pieces.
Result<void> DecodeJSON(json::TextSource& text, HelloMessage& out);
Result<void> DecodeJSON(json::TextSource& text, AuthResponseMessage& out);
Result<void> DecodeJSON(json::TextSource& text, ManifestMessage& out);
Result<void> DecodeJSON(json::TextSource& text, SyncPlanResponse& out);
Result<void> DecodeJSON(json::TextSource& text, FileEntry& out);
Result<void> DecodeJSON(json::TextSource& text, FileAckMessage& out);
Result<void> DecodeJSON(json::TextSource& text, SummaryMessage& out);
Result<void> DecodeJSON(json::TextSource& text, ErrorMessage& out);
Result<void> DecodeJSON(json::TextSource& text, PackedManifest& out);

// Encodes `value` and writes it as one frame of `type`.
template <class Message>
Result<void> WriteJSON(Writer& writer, MsgType type, const Message& value) {
  const std::string json = EncodeJSON(value);
  return WriteFrame(writer, type, std::as_bytes(std::span(json)));
}

// An error frame becomes "remote error: {message}"; a frame of another type becomes
// "unexpected message type 0x%02x, expected 0x%02x".
Result<void> CheckFrameType(const Frame& frame, MsgType expected);
// The same for a frame whose header was read; only an error frame's payload is read.
Result<void> CheckFrameType(Reader& reader, const FrameHeader& header, MsgType expected);

namespace detail {
using PayloadDecoder = Result<void> (*)(json::TextSource& text, void* target);
Result<void> DecodePayload(Reader& reader, const FrameHeader& header, PayloadDecoder decode,
                           void* target);
}  // namespace detail

// Decodes the payload of a frame whose header was read straight from the stream, as it arrives:
// the payload is never held whole, and no string that `target` has no place for is kept. An
// error of the stream comes back as it is (a stream that ends inside the payload as
// ErrorKind::unexpected_end); a payload that does not decode gives "failed to unmarshal JSON:
// {cause}", and leaves the stream inside the frame. `target` changes only on success.
template <class Message>
Result<void> ReadJSONPayload(Reader& reader, const FrameHeader& header, Message& target) {
  return detail::DecodePayload(
      reader, header,
      [](json::TextSource& text, void* out) {
        return DecodeJSON(text, *static_cast<Message*>(out));
      },
      &target);
}

// Reads one frame of type `expected`, of at most `max_length`, and decodes it into `target`.
template <class Message>
Result<void> ReadJSON(Reader& reader, MsgType expected, Message& target,
                      std::uint32_t max_length = kMaxFrameLength) {
  auto header = ReadFrameHeader(reader, max_length);
  if (!header) return Fail(header.error());
  if (auto ok = CheckFrameType(reader, *header, expected); !ok) return ok;
  return ReadJSONPayload(reader, *header, target);
}

}  // namespace velmora::protocol
