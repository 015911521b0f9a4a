#include "webrtcconn/peer_connection.h"

#include <cstdlib>
#include <utility>

#include "webrtcconn/stack_api.h"

namespace velmora::webrtcconn {
namespace {

// Takes over a text the stack allocated.
std::string takeText(char* text) {
  std::string copy = text != nullptr ? text : "";
  std::free(text);
  return copy;
}

Error stackError(char* text) {
  return Error(takeText(text));
}

char* cText(const std::string& text) {
  return const_cast<char*>(text.c_str());
}

class StackChannel final : public MessageChannel {
 public:
  StackChannel(std::uint64_t id, std::unique_ptr<PeerConnection> peer)
      : id_(id), peer_(std::move(peer)) {}
  ~StackChannel() override {
    close();
    WebRTCChannelRelease(id_);
  }

  Result<std::size_t> read(std::span<std::byte> buf) override {
    char* err = nullptr;
    const std::int64_t n = WebRTCChannelRead(id_, buf.data(), buf.size(), &err);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) return fail(Error("data channel closed by the peer", ErrorKind::end_of_stream));
    return fail(stackError(err));
  }

  Result<void> send(std::span<const std::byte> message) override {
    char* err = nullptr;
    if (WebRTCChannelSend(id_, const_cast<std::byte*>(message.data()), message.size(), &err) != 0) {
      return fail(stackError(err));
    }
    return {};
  }

  std::optional<std::uint64_t> bufferedAmount() const override {
    const std::int64_t amount = WebRTCChannelBufferedAmount(id_);
    if (amount < 0) return std::nullopt;
    return static_cast<std::uint64_t>(amount);
  }

  // The channel first, then the peer connection: closing only the stream can leave a read
  // inside the stack blocked, closing the peer connection ends it.
  void close() override {
    WebRTCChannelClose(id_);
    peer_->close();
  }

 private:
  const std::uint64_t id_;
  const std::unique_ptr<PeerConnection> peer_;
};

}  // namespace

Result<std::unique_ptr<PeerConnection>> newPeerConnection(const IceServerSettings& servers,
                                                          const IceTimeouts& timeouts) {
  char* err = nullptr;
  const std::uint64_t id = WebRTCNewPeer(
      cText(servers.public_stun_server), cText(servers.relay_server_address),
      cText(servers.turn_username), cText(servers.turn_password), timeouts.disconnected.count(),
      timeouts.failed_after_disconnected.count(), timeouts.keepalive.count(), &err);
  if (id == 0) return fail(stackError(err));
  return std::unique_ptr<PeerConnection>(new PeerConnection(id));
}

bool WaitUntilNoPeerConnectionIsOpen(std::chrono::milliseconds limit) {
  return WebRTCWaitNoOpenPeers(limit.count()) == 1;
}

PeerConnection::~PeerConnection() {
  close();
  WebRTCPeerRelease(id_);
}

Result<void> PeerConnection::acceptOffer(std::string_view offer_text) {
  const std::string offer(offer_text);
  char* err = nullptr;
  if (WebRTCAnswerOffer(id_, cText(offer), &err) != 0) return fail(stackError(err));
  return {};
}

PeerConnection::GatheringEnd PeerConnection::waitGathering(std::chrono::milliseconds limit) {
  switch (WebRTCWaitGathering(id_, limit.count())) {
    case 1:
      return GatheringEnd::complete;
    case 0:
      return GatheringEnd::limit;
    default:
      return GatheringEnd::closed;
  }
}

Result<std::string> PeerConnection::answerText() const {
  char* text = nullptr;
  char* err = nullptr;
  if (WebRTCLocalDescription(id_, &text, &err) != 0) return fail(stackError(err));
  return takeText(text);
}

void PeerConnection::close() {
  WebRTCPeerClose(id_);
}

std::unique_ptr<MessageChannel> PeerConnection::WaitForChannel(
    std::unique_ptr<PeerConnection>& peer, std::chrono::milliseconds limit) {
  const std::uint64_t channel = WebRTCWaitChannel(peer->id_, limit.count());
  if (channel == 0) return nullptr;
  return std::make_unique<StackChannel>(channel, std::move(peer));
}

}  // namespace velmora::webrtcconn
