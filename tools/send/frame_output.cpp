/*
 * Collects outgoing bytes in a fixed-size buffer and passes them on in order when the next piece
 * does not fit or on Flush().
 */
#include "frame_output.h"

#include <algorithm>

namespace velmora::send {

FrameOutput::FrameOutput(Writer& connection, std::size_t capacity)
    : connection_(connection), buffer_(capacity) {}

Result<void> FrameOutput::Write(std::span<const std::byte> data) {
  if (data.size() > buffer_.size() - used_) {
    if (auto sent = Flush(); !sent) return sent;
  }
  // Data this large either forced the flush above or met an empty buffer, so it cannot overtake
  // gathered bytes.
  if (data.size() >= buffer_.size()) return connection_.Write(data);
  std::copy(data.begin(), data.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(used_));
  used_ += data.size();
  return {};
}

std::span<std::byte> FrameOutput::FreeSpace() {
  return std::span(buffer_).subspan(used_);
}

void FrameOutput::Commit(std::size_t filled) {
  used_ += filled;
}

Result<void> FrameOutput::Flush() {
  if (used_ == 0) return {};
  const std::size_t n = std::exchange(used_, 0);
  return connection_.Write(std::span(buffer_).first(n));
}

}  // namespace velmora::send
