/*
 * Tests the PCP encoder, decoder, result names and retransmission schedule without a network,
 * against exact bytes, values and times. Response builds a valid answer that one test reads whole
 * and another damages in one place per case. The schedule gets a constant in place of its random
 * source, which makes each timeout computable.
 */
#include "upnp/pcp.h"

#include <gtest/gtest.h>

#include <vector>

#include "upnp/gateway.h"

namespace velmora::upnp {
namespace {

using namespace std::chrono_literals;

// Twelve different bytes, so a nonce copied from a wrong offset or in a wrong order can't compare
// equal.
constexpr PCPNonce kNonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

TEST(PCPMapRequest, IsTheSixtyBytesOfRFC6887) {
  const PCPMapRequest request{.nonce = kNonce,
                              .client = *ParseIPv4Address("192.0.2.2"),
                              .lifetime_seconds = 3600,
                              .internal_port = 18420,
                              .suggested_external_port = 18420};
  const std::vector<std::uint8_t> want = {
      2, 1, 0, 0,                                            // version, MAP request, reserved
      0, 0, 0x0e, 0x10,                                      // lifetime 3600
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 2,  // ::ffff:192.0.2.2
      1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,                 // nonce
      6, 0, 0, 0,                                            // TCP, reserved
      0x47, 0xf4, 0x47, 0xf4,                                // internal, suggested external port
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0,  // ::ffff:0.0.0.0
  };
  EXPECT_EQ(EncodePCPMapRequest(request), want);
}

// Builds a full 60-byte answer with the given result and lifetime. The external port is 0x47f5
// (18421), one above the internal 0x47f4, so a decoder that swapped the two fields would be
// caught.
std::vector<std::uint8_t> Response(std::uint8_t result, std::uint32_t lifetime) {
  std::vector<std::uint8_t> out = {2, 0x81, 0, result};
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(lifetime >> shift));
  out.insert(out.end(), {0, 0, 0, 42});  // epoch
  out.insert(out.end(), 12, 0);         // reserved
  out.insert(out.end(), kNonce.begin(), kNonce.end());
  out.insert(out.end(), {6, 0, 0, 0, 0x47, 0xf4, 0x47, 0xf5});
  out.insert(out.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 100, 128, 0, 1});
  return out;
}

TEST(PCPMapResponse, ReadsEveryField) {
  const Result<PCPMapResponse> got = DecodePCPMapResponse(Response(0, 120));
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->result_code, 0);
  EXPECT_EQ(got->lifetime_seconds, 120u);
  EXPECT_EQ(got->epoch, 42u);
  EXPECT_EQ(got->nonce, kNonce);
  EXPECT_EQ(got->protocol, 6);
  EXPECT_EQ(got->internal_port, 18420);
  EXPECT_EQ(got->external_port, 18421);
  EXPECT_EQ(got->external_ip, "100.128.0.1");
}

TEST(PCPMapResponse, RefusesWhatIsNotOne) {
  // Each altered copy differs from a decodable answer in one respect only, so a refusal can be
  // traced to that one check.
  std::vector<std::uint8_t> request_echo = Response(0, 0);
  request_echo[1] = 0x01;  // the R bit clear: a request, not an answer
  std::vector<std::uint8_t> other_opcode = Response(0, 0);
  other_opcode[1] = 0x82;  // a PEER answer
  std::vector<std::uint8_t> short_one = Response(0, 0);
  // Leaves 59 bytes, just under the minimum.
  short_one.pop_back();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> datagram;
    const char* want;
  };
  const Case cases[] = {
      {"a NAT-PMP server's unsupported-version answer", {0, 128, 0, 1, 0, 0, 0, 9},
       "router speaks NAT-PMP, not PCP"},
      {"a request", request_echo, "not a PCP MAP response"},
      {"another opcode", other_opcode, "not a PCP MAP response"},
      {"one byte short", short_one, "not a PCP MAP response"},
      {"empty", {}, "not a PCP MAP response"},
  };
  for (const Case& c : cases) {
    const Result<PCPMapResponse> got = DecodePCPMapResponse(c.datagram);
    ASSERT_FALSE(got) << c.name;
    // The text matters as well as the failure: the 8-byte NAT-PMP answer is also too short, and
    // only its message shows that the version was tested first.
    EXPECT_EQ(got.error().Text(), c.want) << c.name;
  }
}

TEST(PCPResultName, NamesTheRFCCodes) {
  EXPECT_EQ(PCPResultName(2), "NOT_AUTHORIZED");
  // 13 is the table's last entry, and 99 lies beyond it.
  EXPECT_EQ(PCPResultName(13), "EXCESSIVE_REMOTE_PEERS");
  EXPECT_EQ(PCPResultName(99), "result 99");
}

// RT = (1 + RAND) * IRT, then (1 + RAND) * min(2 * RTprev, MRT) with MRT 1024 s.
TEST(PCPRetransmission, DoublesFromTheRandomisedStartAndStopsGrowingAt1024Seconds) {
  // Both ends and the middle of the random range.
  for (const double rand : {-0.1, 0.0, 0.1}) {
    PCPRetransmission schedule(3s, [rand] { return rand; });
    std::chrono::milliseconds previous = schedule.Next();
    EXPECT_EQ(previous.count(), static_cast<std::int64_t>(3000 * (1 + rand))) << rand;
    // Twenty steps are enough to reach the cap: even at -0.1 the timeout grows by 1.8 per step and
    // gets there in about ten.
    for (int i = 0; i < 20; ++i) {
      const std::chrono::milliseconds next = schedule.Next();
      // Computed from the value last returned, because the schedule doubles its randomised,
      // truncated timeout.
      const auto base = std::min<std::int64_t>(2 * previous.count(), 1'024'000);
      EXPECT_EQ(next.count(), static_cast<std::int64_t>(static_cast<double>(base) * (1 + rand)))
          << rand << " #" << i;
      previous = next;
    }
    // At the cap the timeout is 1024 s times 0.9 to 1.1, that is 921.6 to 1126.4 s.
    EXPECT_LE(previous, 1127s) << rand;
    EXPECT_GE(previous, 921s) << rand;
  }
}

}  // namespace
}  // namespace velmora::upnp
