// A data channel as DataChannelConn sees it: messages in, messages out, the send buffer's fill
// and one close that also ends whatever carries the channel. The stack's channel implements it;
// tests substitute their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"

namespace velmora::webrtcconn {

class MessageChannel {
 public:
  virtual ~MessageChannel() = default;
  // Waits for a message and returns up to buf.size() of its bytes; the rest of a longer message
  // comes with the next reads, in order. Empty messages are skipped. Fails with
  // ErrorKind::end_of_stream once the peer has closed the channel.
  virtual Result<std::size_t> Read(std::span<std::byte> buf) = 0;
  // Sends one binary message.
  virtual Result<void> Send(std::span<const std::byte> message) = 0;
  // Bytes accepted but not yet sent, or nullopt once the channel is no longer open. Any thread.
  virtual std::optional<std::uint64_t> BufferedAmount() const = 0;
  // Closes the channel and then its peer connection; a read waiting in another thread returns.
  virtual void Close() = 0;
};

}  // namespace velmora::webrtcconn
