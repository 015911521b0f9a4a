/*
 * Checks the free-space guard at its edges, with disk figures written by hand so that no real file
 * system is asked. Tables cover the reserve and the printed sizes; the test between them joins
 * both, since a refusal depends on the reserve and its text on the rounding.
 */
#include "syncengine/free_space.h"

#include <gtest/gtest.h>

namespace velmora::syncengine {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

TEST(FreeSpace, ReserveIsTheSettingElseOnePercentButAtLeast256MiB) {
  // The last row asks for more MiB than 64 bits can hold as bytes: the reserve must stay at the
  // largest value instead of wrapping to a small one.
  const struct {
    std::int64_t setting_mib;
    std::uint64_t filesystem;
    std::uint64_t reserve;
  } cases[] = {
      {0, 10 * kGiB, 256 * kMiB},   // 1 % would be 102 MiB
      {0, 100 * kGiB, kGiB},        // 1 %
      {-7, 100 * kGiB, kGiB},       // a negative setting is no setting
      {0, 0, 256 * kMiB},
      {512, 100 * kGiB, 512 * kMiB},
      {1, 100 * kGiB, kMiB},
      {INT64_MAX, kGiB, UINT64_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReserveBytes(c.setting_mib, c.filesystem), c.reserve)
        << c.setting_mib << " MiB on " << c.filesystem;
  }
}

TEST(FreeSpace, RefusesWhatDoesNotFitBesideTheReserve) {
  // 1 % of 20 GiB is about 205 MiB, so the 256 MiB minimum applies and 3 GiB + 100 MiB stay
  // usable, shown as 3.1 GiB below.
  const DiskSpace space{.available = 3 * kGiB + 100 * kMiB + 256 * kMiB, .total = 20 * kGiB};
  const std::uint64_t usable = space.available - 256 * kMiB;
  EXPECT_TRUE(CheckRoomFor(0, space, 0, "/srv/mirror"));
  EXPECT_TRUE(CheckRoomFor(static_cast<std::int64_t>(usable), space, 0, "/srv/mirror"));

  EXPECT_FALSE(CheckRoomFor(static_cast<std::int64_t>(usable + 1), space, 0, "/srv/mirror"));
  auto refused = CheckRoomFor(static_cast<std::int64_t>(12.4 * kGiB), space, 0, "/srv/mirror");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(),
            "not enough free space on the host for this sync: needs 12.4 GiB, 3.1 GiB available "
            "in /srv/mirror");

  // Less free than the reserve leaves nothing, and a larger reserve set by hand counts.
  refused = CheckRoomFor(1, {.available = 100 * kMiB, .total = kGiB}, 0, "/m");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(),
            "not enough free space on the host for this sync: needs 1 byte, 0 bytes available in "
            "/m");
  // Of 2 GiB, a reserve of 1025 MiB leaves 1023 MiB, too little for 1 GiB; 1024 MiB leaves exactly
  // enough.
  EXPECT_FALSE(CheckRoomFor(kGiB, {.available = 2 * kGiB, .total = 4 * kGiB}, 1024 + 1, "/m"));
  EXPECT_TRUE(CheckRoomFor(kGiB, {.available = 2 * kGiB, .total = 4 * kGiB}, 1024, "/m"));
}

TEST(FreeSpace, HumanSizes) {
  // One byte below 1 MiB would round to 1024.0 KiB, so the text is expected to move on to the next
  // unit.
  const struct {
    std::uint64_t bytes;
    std::string_view text;
  } cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {1023, "1023 bytes"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {kMiB - 1, "1.0 MiB"},
      {static_cast<std::uint64_t>(12.4 * kGiB), "12.4 GiB"},
      {3 * kGiB * 1024, "3.0 TiB"},
      {UINT64_MAX, "16.0 EiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(HumanSize(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace velmora::syncengine
