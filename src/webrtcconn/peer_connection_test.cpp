// The stack itself, in this process: offers it must refuse, the answer's form, and waits that a
// close ends. Whole connections to an independent peer are the end-to-end tests' business.
#include "webrtcconn/peer_connection.h"

#include <gtest/gtest.h>

#include <thread>

#include "webrtcconn/test_offer.h"

namespace velmora::webrtcconn {
namespace {

using namespace std::chrono_literals;
using testdata::kUnreachableServers;
using testdata::OfferText;

std::unique_ptr<PeerConnection> NewPeer() {
  auto peer = newPeerConnection(kUnreachableServers);
  EXPECT_TRUE(peer) << peer.error().Text();
  return peer ? std::move(*peer) : nullptr;
}

TEST(PeerConnectionTest, RefusesOffersThatAreNotSessionDescriptions) {
  for (const std::string& offer :
       {std::string("not json"), OfferText("offer", "v=0 nonsense"), std::string("{}")}) {
    auto peer = NewPeer();
    ASSERT_TRUE(peer);
    EXPECT_FALSE(peer->AcceptOffer(offer)) << offer;
  }
}

// The STUN and TURN servers never answer, so gathering is still running when the limit passes;
// the answer then carries what was found so far.
TEST(PeerConnectionTest, AnAnswerCutShortByTheGatheringLimitIsCompactJSONWithTypeFirst) {
  auto peer = NewPeer();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->AcceptOffer(OfferText()));
  EXPECT_EQ(peer->WaitGathering(300ms), PeerConnection::GatheringEnd::limit);
  auto answer = peer->AnswerText();
  ASSERT_TRUE(answer) << answer.error().Text();
  EXPECT_TRUE(answer->starts_with(R"({"type":"answer","sdp":"v=0\r\n)")) << *answer;
}

TEST(PeerConnectionTest, CloseEndsTheWaitsOfAnotherThread) {
  auto peer = NewPeer();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->AcceptOffer(OfferText()));
  PeerConnection* raw = peer.get();
  std::jthread closer([raw] { raw->Close(); });
  EXPECT_EQ(PeerConnection::WaitForChannel(peer, 1h), nullptr);
  EXPECT_NE(peer, nullptr);  // no channel took the peer connection over
  EXPECT_EQ(peer->WaitGathering(1h), PeerConnection::GatheringEnd::closed);
}

}  // namespace
}  // namespace velmora::webrtcconn
