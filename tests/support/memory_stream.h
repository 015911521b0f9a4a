// In-memory stream ends for tests: a Reader over fixed bytes and a Writer that keeps each write
// call apart, so tests can see how a producer split its output.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/stream.h"

namespace velmora::testing {

inline std::vector<std::byte> BytesOf(std::string_view text) {
  const auto bytes = std::as_bytes(std::span(text));
  return {bytes.begin(), bytes.end()};
}

// Serves `data`, at most `chunk` bytes a read (to exercise short reads), then a clean end of
// stream.
class MemoryReader final : public Reader {
 public:
  explicit MemoryReader(std::vector<std::byte> data, std::size_t chunk = SIZE_MAX)
      : data_(std::move(data)), chunk_(chunk) {}
  explicit MemoryReader(std::string_view text, std::size_t chunk = SIZE_MAX)
      : MemoryReader(BytesOf(text), chunk) {}

  Result<std::size_t> Read(std::span<std::byte> buf) override {
    ++reads_;
    if (position_ == data_.size()) return Fail(Error("EOF", ErrorKind::end_of_stream));
    const std::size_t n = std::min({buf.size(), chunk_, data_.size() - position_});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(position_), n, buf.begin());
    position_ += n;
    return n;
  }

  std::size_t Position() const { return position_; }
  // What has not been read yet.
  std::string Rest() const {
    const auto rest = std::span(data_).subspan(position_);
    return {reinterpret_cast<const char*>(rest.data()), rest.size()};
  }
  int Reads() const { return reads_; }

 private:
  std::vector<std::byte> data_;
  std::size_t chunk_;
  std::size_t position_ = 0;
  int reads_ = 0;
};

// Keeps every write as its own chunk; fails every write once `failure` is set.
class RecordingWriter final : public Writer {
 public:
  Result<void> Write(std::span<const std::byte> data) override {
    if (failure) return Fail(*failure);
    writes.emplace_back(data.begin(), data.end());
    return {};
  }

  std::vector<std::byte> All() const {
    std::vector<std::byte> out;
    for (const auto& w : writes) out.insert(out.end(), w.begin(), w.end());
    return out;
  }

  std::vector<std::vector<std::byte>> writes;
  std::optional<Error> failure;
};

}  // namespace velmora::testing
