#include "session/session_slots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/host_process.h"

namespace velmora::session {
namespace {

namespace fs = std::filesystem;

struct PathPair {
  const char* a;
  const char* b;
  bool overlap;
};

TEST(DestinationsOverlap, ComparesWholeComponentsOfNormalisedPaths) {
  const PathPair cases[] = {
      {"/srv/a", "/srv/a", true},
      {"/srv/a", "/srv/a/", true},
      {"/srv/a", "/srv/a/photos/2024", true},
      {"/srv/a/photos", "/srv/a", true},
      {"/srv/a/../b/x", "/srv/b", true},
      {"/srv/./a//x", "/srv/a/x", true},
      {"/", "/srv/a", true},
      {"/srv/a", "/srv/ab", false},
      {"/srv/ab", "/srv/a", false},
      {"/srv/a/x", "/srv/a/y", false},
      {"/srv/a", "/srv/b", false},
  };
  for (const auto& [a, b, overlap] : cases) {
    EXPECT_EQ(DestinationsOverlap(a, b), overlap) << a << " vs " << b;
  }
}

TEST(DestinationsOverlap, SeesThroughLinksAndRelativePaths) {
  testing::TempDir dir;
  fs::create_directories(dir.Path() / "real" / "inner");
  fs::create_directory_symlink(dir.Path() / "real", dir.Path() / "link");
  // Through a link, a destination that does not exist yet is still inside the real one.
  EXPECT_TRUE(DestinationsOverlap(dir.Path() / "link" / "new", dir.Path() / "real"));
  EXPECT_FALSE(DestinationsOverlap(dir.Path() / "link", dir.Path() / "other"));
  EXPECT_TRUE(DestinationsOverlap("relative/dest", fs::current_path() / "relative"));
}

TEST(SessionSlots, EntersUpToTheLimitGivenEachTime) {
  SessionSlots slots;
  auto first = slots.TryEnter(2);
  auto second = slots.TryEnter(2);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(slots.TryEnter(2));
  // A limit lowered meanwhile counts for the next connection; the running ones stay.
  second->Release();
  EXPECT_FALSE(slots.TryEnter(1));
  EXPECT_TRUE(slots.TryEnter(2));
  // Nothing below one: a broken limit never locks every client out.
  first.reset();
  EXPECT_TRUE(slots.TryEnter(0));
}

TEST(SessionSlots, AHoldIsGivenBackOnceWhenItGoesOrIsMoved) {
  SessionSlots slots;
  {
    auto held = slots.TryEnter(1);
    ASSERT_TRUE(held);
    SessionSlots::Hold moved = std::move(*held);
    held.reset();  // the moved-from hold gives nothing back
    EXPECT_FALSE(slots.TryEnter(1));
    moved.Release();
    moved.Release();  // a second release gives back nothing more
    auto again = slots.TryEnter(1);
    EXPECT_TRUE(again);
    EXPECT_FALSE(slots.TryEnter(1));
  }
  EXPECT_TRUE(slots.TryEnter(1));
  {
    const auto claim = slots.TryClaim("KEY-1", "/srv/a");
    ASSERT_TRUE(claim);
  }
  EXPECT_TRUE(slots.TryClaim("KEY-1", "/srv/a"));
}

TEST(SessionSlots, AFolderIsClaimedByOneAtATime) {
  SessionSlots slots;
  const auto photos = slots.TryClaim("KEY-1", "/srv/photos");
  ASSERT_TRUE(photos);
  EXPECT_FALSE(slots.TryClaim("KEY-1", "/srv/elsewhere")) << "same key, moved destination";
  EXPECT_FALSE(slots.TryClaim("KEY-2", "/srv/photos/")) << "same destination";
  EXPECT_FALSE(slots.TryClaim("KEY-2", "/srv/photos/2024")) << "inside";
  EXPECT_FALSE(slots.TryClaim("KEY-2", "/srv")) << "around";
  const auto music = slots.TryClaim("KEY-2", "/srv/photos-old");
  EXPECT_TRUE(music) << "a sibling whose name starts the same";
  // Claims are independent of slots: a full host still lets the cleanup claim another folder.
  const auto slot = slots.TryEnter(1);
  EXPECT_TRUE(slots.TryClaim("KEY-3", "/srv/docs"));
}

// Many connections arriving at once never hold more slots than the limit, and each gets its
// slot back to the pool.
TEST(SessionSlots, NeverMoreThanTheLimitUnderContention) {
  constexpr int kLimit = 3;
  SessionSlots slots;
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> entered{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 500; ++i) {
          auto slot = slots.TryEnter(kLimit);
          if (!slot) continue;
          ++entered;
          const int now = ++inside;
          int seen = most.load();
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          --inside;
        }
      });
    }
  }
  EXPECT_LE(most.load(), kLimit);
  EXPECT_GT(entered.load(), 0);
  std::vector<SessionSlots::Hold> all;
  for (int i = 0; i < kLimit; ++i) {
    auto slot = slots.TryEnter(kLimit);
    ASSERT_TRUE(slot) << "slot " << i << " was never given back";
    all.push_back(std::move(*slot));
  }
}

}  // namespace
}  // namespace velmora::session
