#include "base/text_arena.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

// Texts of every size, small ones that share blocks and large ones that get their own, stay
// where they were kept, byte for byte, however much is kept after them.
TEST(TextArenaTest, KeptTextsStayInPlaceAsTheArenaGrows) {
  TextArena arena;
  std::vector<std::string> originals;
  std::vector<std::string_view> kept;
  std::size_t total = 0;
  for (int i = 0; i < 20'000; ++i) {
    const std::size_t size = i % 997 == 0 ? 20'000 + i : static_cast<std::size_t>(i % 61);
    std::string text(size, static_cast<char>('a' + i % 26));
    if (!text.empty()) text.back() = static_cast<char>(i % 251);
    kept.push_back(arena.Keep(text));
    total += text.size();
    originals.push_back(std::move(text));
  }
  for (std::size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i], originals[i]) << i;
  // A text costs its bytes: what the blocks leave unused stays small.
  EXPECT_LE(arena.Capacity(), total + total / 20 + 64 * 1024);

  // What was moved keeps its texts where they were.
  const TextArena moved = std::move(arena);
  EXPECT_EQ(kept[12'345], originals[12'345]);
}

}  // namespace
}  // namespace velmora
