/*
 * Takes two offers through repeats and sweeps at made-up times, so no real waiting is needed.
 */
#include "webrtcconn/seen_offers.h"

#include <gtest/gtest.h>

namespace velmora::webrtcconn {
namespace {

using namespace std::chrono_literals;

TEST(SeenOffersTest, AnOfferIsTakenOnceUntilASweepFindsItOlderThanTheRetention) {
  SeenOffers seen;
  const auto t0 = SeenOffers::Clock::time_point{} + 1h;
  EXPECT_TRUE(seen.Take("a", t0));
  EXPECT_FALSE(seen.Take("a", t0 + 1s));
  EXPECT_TRUE(seen.Take("b", t0 + 60s));

  seen.Sweep(t0 + 120s, 120s);  // exactly at the retention: kept
  EXPECT_FALSE(seen.Take("a", t0 + 121s));
  // "a" is now 150 s old and goes; "b", taken at 60 s, is 90 s old and stays.
  seen.Sweep(t0 + 150s, 120s);
  EXPECT_TRUE(seen.Take("a", t0 + 150s));
  EXPECT_FALSE(seen.Take("b", t0 + 150s));
}

}  // namespace
}  // namespace velmora::webrtcconn
