/*
 * Gathers small writes and serves small reads from memory. Read hands out the bytes of in_ between
 * in_pos_ and in_end_; once that window is empty it flushes out_ before touching the input. Write
 * shares out_ with Flush, which empties it.
 */
#include "base/batched_stream.h"

#include <algorithm>
#include <cstring>

namespace velmora {

BatchedStream::BatchedStream(Reader& input, Writer& output, std::size_t read_ahead,
                             std::size_t write_limit)
    : input_(input), output_(output), in_(read_ahead), write_limit_(write_limit) {}

Result<std::size_t> BatchedStream::Read(std::span<std::byte> buf) {
  if (buf.empty()) return 0;
  if (in_pos_ == in_end_) {
    if (auto sent = Flush(); !sent) {
      return Fail(Error("send: " + sent.error().Text(), ErrorKind::other));
    }
    if (buf.size() >= kDirectReadSize) return input_.Read(buf);
    auto n = input_.Read(in_);
    if (!n) return n;
    in_pos_ = 0;
    in_end_ = *n;
  }
  const std::size_t n = std::min(buf.size(), in_end_ - in_pos_);
  std::memcpy(buf.data(), in_.data() + in_pos_, n);
  in_pos_ += n;
  return n;
}

Result<void> BatchedStream::Write(std::span<const std::byte> data) {
  out_.insert(out_.end(), data.begin(), data.end());
  if (out_.size() >= write_limit_) return Flush();
  return {};
}

Result<void> BatchedStream::Flush() {
  if (out_.empty()) return {};
  auto sent = output_.Write(out_);
  // Dropped even when the write failed, so the same bytes are never sent twice.
  out_.clear();
  return sent;
}

}  // namespace velmora
