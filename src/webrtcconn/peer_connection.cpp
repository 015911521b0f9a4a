/*
 * Wraps the stack's C-style calls, which name peers and channels by number, in C++ objects that
 * own those numbers. A PeerConnection is created, takes an offer, gathers, gives its answer and
 * then waits for a channel; when one opens, the PeerConnection moves into the StackChannel, which
 * from then on decides how long it lives. Error texts come back through an out pointer and are
 * turned into an Error, which also frees them. Both destructors close before they release, since
 * closing still needs the number.
 */
#include "webrtcconn/peer_connection.h"

#include <cstdlib>
#include <utility>

#include "webrtcconn/stack_api.h"

namespace velmora::webrtcconn {
namespace {

// Takes over a text the stack allocated.
std::string TakeText(char* text) {
  // Null becomes an empty text, and free accepts null. The copy has to be made before the free.
  std::string copy = text != nullptr ? text : "";
  std::free(text);
  return copy;
}

Error StackError(char* text) {
  return Error(TakeText(text));
}

// The pointer is good only while `text` lives unchanged, so the string must outlast the stack call
// it is passed to.
char* CText(const std::string& text) {
  return const_cast<char*>(text.c_str());
}

class StackChannel final : public MessageChannel {
 public:
  StackChannel(std::uint64_t id, std::unique_ptr<PeerConnection> peer)
      : id_(id), peer_(std::move(peer)) {}
  ~StackChannel() override {
    // Close uses both the channel's number and `peer_`, so it precedes the release. `peer_` is
    // destroyed after this body and closes once more, which PeerConnection allows, before
    // releasing its own number.
    Close();
    WebRTCChannelRelease(id_);
  }

  Result<std::size_t> Read(std::span<std::byte> buf) override {
    char* err = nullptr;
    const std::int64_t n = WebRTCChannelRead(id_, buf.data(), buf.size(), &err);
    // Positive is a byte count, zero the peer's close, and negative a failure with its text in
    // `err`.
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) return Fail(Error("data channel closed by the peer", ErrorKind::end_of_stream));
    return Fail(StackError(err));
  }

  Result<void> Send(std::span<const std::byte> message) override {
    char* err = nullptr;
    if (WebRTCChannelSend(id_, const_cast<std::byte*>(message.data()), message.size(), &err) != 0) {
      return Fail(StackError(err));
    }
    return {};
  }

  std::optional<std::uint64_t> BufferedAmount() const override {
    const std::int64_t amount = WebRTCChannelBufferedAmount(id_);
    if (amount < 0) return std::nullopt;
    return static_cast<std::uint64_t>(amount);
  }

  // The channel first, then the peer connection: closing only the stream can leave a read
  // inside the stack blocked, closing the peer connection ends it.
  void Close() override {
    WebRTCChannelClose(id_);
    peer_->Close();
  }

 private:
  const std::uint64_t id_;
  const std::unique_ptr<PeerConnection> peer_;
};

}  // namespace

Result<std::unique_ptr<PeerConnection>> newPeerConnection(const ICEServerSettings& servers,
                                                          const ICETimeouts& timeouts) {
  char* err = nullptr;
  // The timers go over as millisecond counts: the default 20 s is passed as 20000.
  const std::uint64_t id = WebRTCNewPeer(
      CText(servers.public_stun_server), CText(servers.relay_server_address),
      CText(servers.turn_username), CText(servers.turn_password), timeouts.disconnected.count(),
      timeouts.failed_after_disconnected.count(), timeouts.keepalive.count(), &err);
  if (id == 0) return Fail(StackError(err));
  // The constructor is private and only this friend function may call it, so std::make_unique
  // would not compile.
  return std::unique_ptr<PeerConnection>(new PeerConnection(id));
}

bool WaitUntilNoPeerConnectionIsOpen(std::chrono::milliseconds limit) {
  return WebRTCWaitNoOpenPeers(limit.count()) == 1;
}

PeerConnection::~PeerConnection() {
  Close();
  WebRTCPeerRelease(id_);
}

Result<void> PeerConnection::AcceptOffer(std::string_view offer_text) {
  // A string_view need not end in a zero byte, which a C text needs, hence the copy.
  const std::string offer(offer_text);
  char* err = nullptr;
  if (WebRTCAnswerOffer(id_, CText(offer), &err) != 0) return Fail(StackError(err));
  return {};
}

PeerConnection::GatheringEnd PeerConnection::WaitGathering(std::chrono::milliseconds limit) {
  switch (WebRTCWaitGathering(id_, limit.count())) {
    case 1:
      return GatheringEnd::complete;
    case 0:
      return GatheringEnd::limit;
    default:
      return GatheringEnd::closed;
  }
}

Result<std::string> PeerConnection::AnswerText() const {
  char* text = nullptr;
  char* err = nullptr;
  if (WebRTCLocalDescription(id_, &text, &err) != 0) return Fail(StackError(err));
  return TakeText(text);
}

void PeerConnection::Close() {
  WebRTCPeerClose(id_);
}

std::unique_ptr<MessageChannel> PeerConnection::WaitForChannel(
    std::unique_ptr<PeerConnection>& peer, std::chrono::milliseconds limit) {
  // On 0 `peer` has not been moved from, so the caller still owns the connection.
  const std::uint64_t channel = WebRTCWaitChannel(peer->id_, limit.count());
  if (channel == 0) return nullptr;
  // Moving the pointer leaves the PeerConnection at the same address, so a raw pointer taken
  // earlier, like the listener's stop callback holds, stays valid until the channel is destroyed.
  return std::make_unique<StackChannel>(channel, std::move(peer));
}

}  // namespace velmora::webrtcconn
