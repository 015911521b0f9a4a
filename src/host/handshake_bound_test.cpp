/*
 * Checks which addresses are counted together by filling a bound of two from one and trying the
 * other, then follows slots through moves, release and destruction to see that each gives back a
 * single place.
 */
#include "host/handshake_bound.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmora::host {
namespace {

// Fills the bound (two) from `first`, then says whether `second` still gets a place.
bool SecondGetsInAfterFirstFilledTheBound(std::string_view first, std::string_view second) {
  HandshakeBound bound(2);
  // Both slots must stay in scope until the last TryEnter, as their destructors would free the
  // places.
  auto a = bound.TryEnter(first);
  auto b = bound.TryEnter(first);
  EXPECT_TRUE(a && b);
  return bound.TryEnter(second).has_value();
}

TEST(HandshakeBound, CountsByAddressAndIPv6By64) {
  const struct {
    const char* first;
    const char* second;
    bool same;
  } cases[] = {
      {"192.0.2.1:40000", "192.0.2.1:40001", true},
      {"192.0.2.1:40000", "192.0.2.2:40000", false},
      {"[2001:db8:1:2::1]:5000", "[2001:db8:1:2:ffff:ffff:ffff:ffff]:6000", true},
      {"[2001:db8:1:2::1]:5000", "[2001:db8:1:3::1]:5000", false},
      {"[::ffff:192.0.2.1]:5000", "192.0.2.1:7000", true},
      {"[::ffff:192.0.2.1]:5000", "192.0.2.9:7000", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    // The second address is refused exactly when it shares the first one's count.
    EXPECT_EQ(SecondGetsInAfterFirstFilledTheBound(c.first, c.second), !c.same);
  }
}

TEST(HandshakeBound, APlaceComesBackOnceWhenItsSlotIsReleasedOrGoes) {
  HandshakeBound bound(2);
  std::vector<HandshakeBound::Slot> held;
  held.push_back(*bound.TryEnter("192.0.2.1:1"));
  held.push_back(*bound.TryEnter("192.0.2.1:2"));
  ASSERT_FALSE(bound.TryEnter("192.0.2.1:3"));

  // Moved around, a slot still gives its place back once.
  HandshakeBound::Slot moved = std::move(held.back());
  // Destroys a slot that has been moved from, so the bound must still be full.
  held.pop_back();
  ASSERT_FALSE(bound.TryEnter("192.0.2.1:3"));
  moved.Release();
  // If this counted again, the count would fall to 0 and the connection from port 5 below would
  // get in.
  moved.Release();
  auto again = bound.TryEnter("192.0.2.1:4");
  ASSERT_TRUE(again);
  ASSERT_FALSE(bound.TryEnter("192.0.2.1:5"));

  // One place comes back while `again` keeps the other, so one more fits.
  held.clear();
  EXPECT_TRUE(bound.TryEnter("192.0.2.1:6"));
}

}  // namespace
}  // namespace velmora::host
