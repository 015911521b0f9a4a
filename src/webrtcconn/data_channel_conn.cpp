/*
 * Carries a byte stream over a message channel. Write cuts its data into messages and waits for
 * buffer room before each one, while Read hands on what the channel delivers. Both check closed_,
 * which Close sets once before it wakes a waiting writer and closes the channel. A failed Read
 * closes the connection, whereas a failed send only returns its error.
 */
#include "webrtcconn/data_channel_conn.h"

#include <algorithm>
#include <utility>

namespace velmora::webrtcconn {
namespace {

Error ClosedError() {
  return Error("use of closed data-channel connection", ErrorKind::closed);
}

std::string HostPart(std::string_view address) {
  // Cuts at the last colon, so "[::1]:443" gives "[::1]"; text without a colon is kept whole.
  return std::string(address.substr(0, address.rfind(':')));
}

}  // namespace

DataChannelConn::DataChannelConn(std::unique_ptr<MessageChannel> channel,
                                 std::string_view relay_server_address)
    : channel_(std::move(channel)), remote_address_(HostPart(relay_server_address)) {}

DataChannelConn::~DataChannelConn() {
  Close();
}

Result<std::size_t> DataChannelConn::Read(std::span<std::byte> buf) {
  if (closed_) return Fail(ClosedError());
  auto got = channel_->Read(buf);
  if (got) return got;
  // A read that was waiting when the connection closed sees the end of the stream; a channel
  // that ended or broke under the reader takes its peer connection with it.
  const bool closed_meanwhile = closed_;
  // closed_ must be sampled before this call, which sets it and would make every failure look like
  // an end of stream.
  Close();
  if (closed_meanwhile) return Fail(Error("data channel closed", ErrorKind::end_of_stream));
  return got;
}

bool DataChannelConn::WaitForRoom() {
  std::unique_lock lock(close_mutex_);
  for (;;) {
    if (closed_) return false;
    const auto buffered = channel_->BufferedAmount();
    if (!buffered) return false;
    if (*buffered <= kMaxBufferedAmount) return true;
    // Nothing signals that the buffer has drained, hence the timed wait; closing_ only cuts it
    // short on Close.
    closing_.wait_for(lock, kBufferPollInterval, [this] { return closed_.load(); });
  }
}

Result<void> DataChannelConn::Write(std::span<const std::byte> data) {
  if (closed_) return Fail(ClosedError());
  while (!data.empty()) {
    // 80 KiB goes out as 32, 32 and 16 KiB.
    const std::span<const std::byte> message = data.first(std::min(data.size(), kMaxMessageSize));
    if (!WaitForRoom()) return Fail(ClosedError());
    if (auto sent = channel_->Send(message); !sent) {
      return FailWrap(std::move(sent.error()), "data channel send");
    }
    data = data.subspan(message.size());
  }
  return {};
}

void DataChannelConn::Close() {
  {
    // Without the lock, the flag could change between a writer's check and its wait, and the
    // wake-up would be missed.
    std::lock_guard lock(close_mutex_);
    if (closed_.exchange(true)) return;
  }
  closing_.notify_all();
  channel_->Close();
}

}  // namespace velmora::webrtcconn
