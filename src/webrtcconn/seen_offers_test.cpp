#include "webrtcconn/seen_offers.h"

#include <gtest/gtest.h>

namespace velmora::webrtcconn {
namespace {

using namespace std::chrono_literals;

TEST(SeenOffersTest, AnOfferIsTakenOnceUntilASweepFindsItOlderThanTheRetention) {
  SeenOffers seen;
  const auto t0 = SeenOffers::Clock::time_point{} + 1h;
  EXPECT_TRUE(seen.take("a", t0));
  EXPECT_FALSE(seen.take("a", t0 + 1s));
  EXPECT_TRUE(seen.take("b", t0 + 60s));

  seen.sweep(t0 + 120s, 120s);  // exactly at the retention: kept
  EXPECT_FALSE(seen.take("a", t0 + 121s));
  seen.sweep(t0 + 150s, 120s);
  EXPECT_TRUE(seen.take("a", t0 + 150s));
  EXPECT_FALSE(seen.take("b", t0 + 150s));
}

}  // namespace
}  // namespace velmora::webrtcconn
