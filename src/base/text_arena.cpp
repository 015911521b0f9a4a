#include "base/text_arena.h"

#include <algorithm>
#include <cstring>

namespace velmora {

char* TextArena::Allocate(std::size_t size) {
  // A text of more than a quarter block gets a block of its own, so that starting a new block
  // for it never leaves much of the current one unused.
  if (size > kBlockSize / 4) {
    char* own = blocks_.emplace_back(std::make_unique_for_overwrite<char[]>(size)).get();
    capacity_ += size;
    return own;
  }
  if (size > left_) {
    const std::size_t block = std::max(size, std::clamp(capacity_, kFirstBlockSize, kBlockSize));
    next_ = blocks_.emplace_back(std::make_unique_for_overwrite<char[]>(block)).get();
    left_ = block;
    capacity_ += block;
  }
  char* room = next_;
  next_ += size;
  left_ -= size;
  return room;
}

std::string_view TextArena::Keep(std::string_view text) {
  if (text.empty()) return {};
  char* room = Allocate(text.size());
  std::memcpy(room, text.data(), text.size());
  return {room, text.size()};
}

void TextArena::Clear() {
  blocks_.clear();
  next_ = nullptr;
  left_ = 0;
  capacity_ = 0;
}

}  // namespace velmora
