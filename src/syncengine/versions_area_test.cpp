/*
 * Pins down the naming and selection rules with tables of cases and touches no file system. Stamps
 * are checked in both directions, near misses must parse to nothing, and the area check is tried
 * on spellings that fold to the reserved name. Selection runs on one sorted list whose times are
 * small made-up seconds, so the boundaries are easy to read.
 */
#include "syncengine/versions_area.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmora::syncengine {
namespace {

// 2024-05-01 12:30:00 UTC.
constexpr std::int64_t kMay1 = 1'714'566'600;

TEST(VersionStamp, FormatsAndParsesBack) {
  const struct {
    VersionStamp stamp;
    std::string_view name;
  } cases[] = {
      {{kMay1, 1}, "20240501T123000Z"},
      {{kMay1, 2}, "20240501T123000Z-2"},
      {{kMay1 + 59, 17}, "20240501T123059Z-17"},
      {{0, 1}, "19700101T000000Z"},
      {{951'782'400, 1}, "20000229T000000Z"},  // a leap day
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatStamp(c.stamp), c.name);
    EXPECT_EQ(ParseStamp(c.name), c.stamp) << c.name;
  }
}

TEST(VersionStamp, OtherNamesAreNoStamps) {
  // The three impossible dates have digits in every place and fail only at the round trip:
  // 20240501T246000Z comes back from timegm() as 20240502T010000Z.
  for (const std::string_view name : {
           "", "report.txt", "20240501T123000", "20240501T123000z", "20240501t123000Z",
           "2024050xT123000Z", "20240501T123000Z-", "20240501T123000Z-1", "20240501T123000Z-02",
           "20240501T123000Z-x", "20240501T123000Z.bak", "x20240501T123000Z", "20240431T120000Z",
           "20240501T246000Z", "20230229T000000Z", "+2024501T123000Z"}) {
    EXPECT_EQ(ParseStamp(name), std::nullopt) << name;
  }
}

TEST(VersionsArea, TheReservedNameInEverySpellingThatOpensIt) {
  const struct {
    std::string_view rel;
    bool inside;
  } cases[] = {
      {".velmora-versions", true},
      {".velmora-versions/docs/a.txt", true},
      {".VELMORA-Versions/a", true},
      {".velmora-ver\xC5\xBFions/a", true},  // long s, which case folding makes an "s"
      {"docs/.velmora-versions", false},
      {".velmora-versions2/a", false},
      {".velmora-version/a", false},
      {"velmora-versions", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsInVersionsArea(c.rel), c.inside) << c.rel;
}

TEST(SelectVersion, NewestWithoutATimeElseTheOneInPlaceAtThatTime) {
  // Two versions share second 200, so the cases show that a time of 200 picks sequence 1 and that
  // 201 skips both.
  const std::vector<KeptVersion> versions = {
      {"a", {100, 1}}, {"a", {200, 1}}, {"a", {200, 2}}, {"a", {300, 1}}};
  const struct {
    std::optional<std::int64_t> at;
    std::optional<VersionStamp> picked;
  } cases[] = {
      {std::nullopt, VersionStamp{300, 1}},
      {50, VersionStamp{100, 1}},
      {150, VersionStamp{200, 1}},
      {200, VersionStamp{200, 1}},
      {201, VersionStamp{300, 1}},
      {300, VersionStamp{300, 1}},
      {301, std::nullopt},  // what stood then is the file as it is now
  };
  for (const auto& c : cases) {
    const KeptVersion* picked = SelectVersion(versions, c.at);
    EXPECT_EQ(picked ? std::optional(picked->stamp) : std::nullopt, c.picked)
        << (c.at ? *c.at : -1);
  }
  // An empty list has no back(), so this case must be caught before the newest is taken.
  EXPECT_EQ(SelectVersion({}, std::nullopt), nullptr);
}

}  // namespace
}  // namespace velmora::syncengine
