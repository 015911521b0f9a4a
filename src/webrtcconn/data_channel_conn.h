// A data channel as a byte-stream connection, so that the TLS session runs on it exactly as on
// a TCP connection.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "transport/connection.h"
#include "webrtcconn/message_channel.h"

namespace velmora::webrtcconn {

// Outgoing data goes out in messages of at most this size.
inline constexpr std::size_t kMaxMessageSize = 32 * 1024;
// A message is sent only while at most this much waits in the channel's send buffer, so a slow
// path holds back the session instead of filling memory.
inline constexpr std::uint64_t kMaxBufferedAmount = 2 * 1024 * 1024;
// How often a writer looks again at a full send buffer.
inline constexpr std::chrono::milliseconds kBufferPollInterval{5};

class DataChannelConn final : public transport::Connection {
 public:
  // `relay_server_address` is host:port; its host part is the connection's remote address
  // whatever path ICE chose, which is how sessions over WebRTC are recognised.
  DataChannelConn(std::unique_ptr<MessageChannel> channel, std::string_view relay_server_address);
  ~DataChannelConn() override;

  Result<std::size_t> Read(std::span<std::byte> buf) override;
  Result<void> Write(std::span<const std::byte> data) override;
  // The first call closes the channel and then its peer connection; later calls return at once.
  void Close() override;
  std::string LocalAddress() const override { return "127.0.0.1"; }
  std::string RemoteAddress() const override { return remote_address_; }
  // Time limits have no effect on a data channel: the stack's ICE timers end a dead path.
  void SetIdleTimeout(std::chrono::milliseconds) override {}
  void SetDeadline(std::optional<transport::Clock::time_point>) override {}

 private:
  // Waits until the send buffer has room for another message; false once the connection closes.
  bool WaitForRoom();

  const std::unique_ptr<MessageChannel> channel_;
  const std::string remote_address_;
  std::atomic<bool> closed_{false};
  std::mutex close_mutex_;
  std::condition_variable closing_;
};

}  // namespace velmora::webrtcconn
