// One peer connection of the host, from a client's offer to the first data channel it opens.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "webrtcconn/ice_settings.h"
#include "webrtcconn/message_channel.h"

namespace velmora::webrtcconn {

class PeerConnection {
 public:
  ~PeerConnection();  // closes the peer connection
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // Decodes the offer text ({"type":..,"sdp":..}), sets it as the remote description, then
  // creates the answer and sets it as the local description, which starts the gathering.
  Result<void> AcceptOffer(std::string_view offer_text);

  enum class GatheringEnd { complete, limit, closed };
  GatheringEnd WaitGathering(std::chrono::milliseconds limit);

  // The local description with every candidate gathered so far, as compact JSON with "type"
  // before "sdp".
  Result<std::string> AnswerText() const;

  // Ends every wait on this peer connection and the connection itself. Any thread, any number
  // of times.
  void Close();

  // Waits for the first data channel the client opens. On success the channel takes `peer` over
  // (closing the channel closes the peer connection) and `peer` is left empty; nullptr when the
  // limit passes or the peer connection is closed first.
  static std::unique_ptr<MessageChannel> WaitForChannel(std::unique_ptr<PeerConnection>& peer,
                                                        std::chrono::milliseconds limit);

 private:
  friend Result<std::unique_ptr<PeerConnection>> newPeerConnection(const ICEServerSettings&,
                                                                   const ICETimeouts&);
  explicit PeerConnection(std::uint64_t id) : id_(id) {}
  const std::uint64_t id_;
};

// Waits until every peer connection of this process has been closed; false when the limit
// passes first.
bool WaitUntilNoPeerConnectionIsOpen(std::chrono::milliseconds limit);

// A peer connection with the host's ICE server list (public STUN; STUN on the relay server;
// TURN over UDP and TCP on the relay server with the credentials), its ICE timers and no
// multicast DNS; every other choice is the stack's.
Result<std::unique_ptr<PeerConnection>> newPeerConnection(const ICEServerSettings& servers,
                                                          const ICETimeouts& timeouts = {});

}  // namespace velmora::webrtcconn
