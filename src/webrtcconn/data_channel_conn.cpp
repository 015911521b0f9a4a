#include "webrtcconn/data_channel_conn.h"

#include <algorithm>
#include <utility>

namespace velmora::webrtcconn {
namespace {

Error closedError() {
  return Error("use of closed data-channel connection", ErrorKind::closed);
}

std::string hostPart(std::string_view address) {
  return std::string(address.substr(0, address.rfind(':')));
}

}  // namespace

DataChannelConn::DataChannelConn(std::unique_ptr<MessageChannel> channel,
                                 std::string_view relay_server_address)
    : channel_(std::move(channel)), remote_address_(hostPart(relay_server_address)) {}

DataChannelConn::~DataChannelConn() {
  close();
}

Result<std::size_t> DataChannelConn::read(std::span<std::byte> buf) {
  if (closed_) return fail(closedError());
  auto got = channel_->read(buf);
  if (got) return got;
  // A read that was waiting when the connection closed sees the end of the stream; a channel
  // that ended or broke under the reader takes its peer connection with it.
  const bool closed_meanwhile = closed_;
  close();
  if (closed_meanwhile) return fail(Error("data channel closed", ErrorKind::end_of_stream));
  return got;
}

bool DataChannelConn::waitForRoom() {
  std::unique_lock lock(close_mutex_);
  for (;;) {
    if (closed_) return false;
    const auto buffered = channel_->bufferedAmount();
    if (!buffered) return false;
    if (*buffered <= kMaxBufferedAmount) return true;
    closing_.wait_for(lock, kBufferPollInterval, [this] { return closed_.load(); });
  }
}

Result<void> DataChannelConn::write(std::span<const std::byte> data) {
  if (closed_) return fail(closedError());
  while (!data.empty()) {
    const std::span<const std::byte> message = data.first(std::min(data.size(), kMaxMessageSize));
    if (!waitForRoom()) return fail(closedError());
    if (auto sent = channel_->send(message); !sent) {
      return failWrap(std::move(sent.error()), "data channel send");
    }
    data = data.subspan(message.size());
  }
  return {};
}

void DataChannelConn::close() {
  {
    std::lock_guard lock(close_mutex_);
    if (closed_.exchange(true)) return;
  }
  closing_.notify_all();
  channel_->close();
}

}  // namespace velmora::webrtcconn
