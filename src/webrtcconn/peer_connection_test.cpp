// The stack itself, in this process: offers it must refuse, the answer's form, and waits that a
// close ends. Whole connections to an independent peer are the end-to-end tests' business.
#include "webrtcconn/peer_connection.h"

#include <gtest/gtest.h>

#include <thread>

namespace velmora::webrtcconn {
namespace {

using namespace std::chrono_literals;

// Nothing listens there, so gathering never hears from a STUN or TURN server.
const IceServerSettings kUnreachableServers{
    .public_stun_server = "127.0.0.1:9",
    .relay_server_address = "127.0.0.1:9",
    .turn_username = "user",
    .turn_password = "0123456789abcdefghijkl",
};

// What a browser offers for one data channel, trimmed to the lines the stack needs.
constexpr std::string_view kOfferSDP =
    "v=0\\r\\no=- 1 1 IN IP4 0.0.0.0\\r\\ns=-\\r\\nt=0 0\\r\\na=group:BUNDLE 0\\r\\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\\r\\nc=IN IP4 0.0.0.0\\r\\na=mid:0\\r\\n"
    "a=ice-ufrag:abcd\\r\\na=ice-pwd:abcdefghijklmnopqrstuvwx\\r\\n"
    "a=fingerprint:sha-256 13:75:DE:48:21:53:81:26:AB:7F:2C:E1:D2:63:94:DA:60:FC:E3:BF:5A:DA:"
    "DE:3B:10:40:C7:90:24:97:D9:22\\r\\na=setup:actpass\\r\\na=sctp-port:5000\\r\\n";

std::string offerText(std::string_view type, std::string_view sdp) {
  return fmt::format(R"({{"sdp":"{}","type":"{}","extra":1}})", sdp, type);
}

std::unique_ptr<PeerConnection> newPeer() {
  auto peer = newPeerConnection(kUnreachableServers);
  EXPECT_TRUE(peer) << peer.error().text();
  return peer ? std::move(*peer) : nullptr;
}

TEST(PeerConnectionTest, RefusesOffersThatAreNotSessionDescriptions) {
  for (const std::string& offer :
       {std::string("not json"), offerText("offer", "v=0 nonsense"), std::string("{}")}) {
    auto peer = newPeer();
    ASSERT_TRUE(peer);
    EXPECT_FALSE(peer->acceptOffer(offer)) << offer;
  }
}

TEST(PeerConnectionTest, AnswerTextIsCompactJSONWithTypeFirst) {
  auto peer = newPeer();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->acceptOffer(offerText("offer", kOfferSDP)));
  EXPECT_NE(peer->waitGathering(3500ms), PeerConnection::GatheringEnd::closed);
  auto answer = peer->answerText();
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_TRUE(answer->starts_with(R"({"type":"answer","sdp":"v=0\r\n)")) << *answer;
}

TEST(PeerConnectionTest, CloseEndsTheWaitsOfAnotherThread) {
  auto peer = newPeer();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->acceptOffer(offerText("offer", kOfferSDP)));
  PeerConnection* raw = peer.get();
  std::jthread closer([raw] { raw->close(); });
  EXPECT_EQ(PeerConnection::WaitForChannel(peer, 1h), nullptr);
  EXPECT_NE(peer, nullptr);  // no channel took the peer connection over
  EXPECT_EQ(peer->waitGathering(1h), PeerConnection::GatheringEnd::closed);
}

}  // namespace
}  // namespace velmora::webrtcconn
