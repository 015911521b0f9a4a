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
#include "protocol/messages.h"

namespace velmora::protocol {

// The largest length field the reader accepts (64 MiB); checked before any allocation.
inline constexpr std::uint32_t kMaxFrameLength = 64u * 1024u * 1024u;

struct Frame {
  std::uint8_t type = 0;
  std::vector<std::byte> payload;
};

// Writes the 5 header bytes in one write and a non-empty payload in a second; the first write
// error is returned unchanged. The 64 MiB limit is the reader's, not checked here.
Result<void> WriteFrame(Writer& writer, MsgType type, std::span<const std::byte> payload);
// Reads one frame. A stream that ends before the first header byte keeps
// ErrorKind::end_of_stream (the clean end between frames); one that ends later in the frame
// gives ErrorKind::unexpected_end.
Result<Frame> ReadFrame(Reader& reader);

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

// Encodes `value` and writes it as one frame of `type`.
template <class Message>
Result<void> WriteJSON(Writer& writer, MsgType type, const Message& value) {
  const std::string json = EncodeJSON(value);
  return WriteFrame(writer, type, std::as_bytes(std::span(json)));
}

// Reads one frame and decodes it into `target`. An error frame becomes "remote error: {message}"; a
// frame of another type becomes "unexpected message type 0x%02x, expected 0x%02x".
Result<void> CheckFrameType(const Frame& frame, MsgType expected);
template <class Message>
Result<void> ReadJSON(Reader& reader, MsgType expected, Message& target) {
  auto frame = ReadFrame(reader);
  if (!frame) return Fail(frame.error());
  if (auto ok = CheckFrameType(*frame, expected); !ok) return ok;
  if (auto ok = DecodeJSON(frame->payload, target); !ok) {
    return FailWrap(ok.error(), "failed to unmarshal JSON");
  }
  return {};
}

}  // namespace velmora::protocol
