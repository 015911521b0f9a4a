// Follows TLS record framing over the bytes a peer sent, so that an end of stream can be told
// apart: between records it is a clean end, inside a record the stream was cut short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmora::transport {

class TLSRecordTracker {
 public:
  void Feed(std::span<const std::byte> bytes);
  bool AtRecordBoundary() const { return header_have_ == 0 && body_left_ == 0; }

 private:
  static constexpr std::size_t kHeaderSize = 5;  // type, version (2), length (2)
  std::byte header_[kHeaderSize]{};
  std::size_t header_have_ = 0;
  std::size_t body_left_ = 0;
};

}  // namespace velmora::transport
