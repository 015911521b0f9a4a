// Many small texts (the paths of a large tree) kept side by side in large blocks.
//
// Each text costs its bytes and nothing more: no allocation, no header and no spare capacity of
// its own. A text never moves once kept, and the arena grows by adding blocks, never by copying
// what it holds, so a list of a million paths never needs twice its size for a moment.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace velmora {

class TextArena {
 public:
  TextArena() = default;
  TextArena(TextArena&&) noexcept = default;
  TextArena& operator=(TextArena&&) noexcept = default;
  // Whoever holds views into an arena would go on pointing into the original, not the copy.
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;

  // Room for `size` bytes, valid and in place until Clear() or the end of the arena.
  char* Allocate(std::size_t size);
  // A copy of `text` in the arena.
  std::string_view Keep(std::string_view text);
  // Lets go of every block.
  void Clear();
  // The bytes of all blocks, the unused end of the last one included.
  std::size_t Capacity() const { return capacity_; }

 private:
  // Blocks grow with the arena from a small first one (a directory of three names must not cost
  // a large block) to kBlockSize: large enough that a block's own allocation is a small part of
  // it, small enough that the unused end of the last one does not matter.
  static constexpr std::size_t kFirstBlockSize = 256;
  static constexpr std::size_t kBlockSize = 64 * 1024;

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;  // the free end of the block being filled
  std::size_t left_ = 0;  // its free bytes
  std::size_t capacity_ = 0;
};

}  // namespace velmora
