// A stream's two halves with batching on both: reads are served from a large read-ahead, and
// what is written waits in memory until this side is about to wait for input.
//
// A peer that sends many small messages and expects a short answer to each would otherwise cost
// one read per message and one write (over TLS: one record and one system call) per answer.
// Answers are held back only while input is already here to be worked on; before the stream is
// asked for more input (where this side could block), everything written is sent. So a peer
// that waits for an answer before it sends more is never left waiting, and answers leave in
// the order they were written.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "base/stream.h"

namespace velmora {

class BatchedStream final : public Reader, public Writer {
 public:
  // Reads ahead up to `read_ahead` bytes at a time; sends as soon as `write_limit` bytes wait.
  BatchedStream(Reader& input, Writer& output, std::size_t read_ahead = 256 * 1024,
                std::size_t write_limit = 64 * 1024);

  // Serves from what was read ahead; once that is used up, sends what waits, then reads.
  // A read of at least kDirectReadSize with nothing read ahead goes straight to the stream, so
  // bulk content is not copied once more. A failure to send what waited fails the read too (its
  // kind never reads as the clean end of the stream).
  Result<std::size_t> Read(std::span<std::byte> buf) override;

  // Keeps `data` to be sent with whatever else is written before the next read of the stream.
  Result<void> Write(std::span<const std::byte> data) override;

  // Sends everything written so far.
  Result<void> Flush();

  static constexpr std::size_t kDirectReadSize = 64 * 1024;

 private:
  Reader& input_;
  Writer& output_;
  std::vector<std::byte> in_;
  std::size_t in_pos_ = 0;
  std::size_t in_end_ = 0;
  std::vector<std::byte> out_;
  std::size_t write_limit_;
};

}  // namespace velmora
