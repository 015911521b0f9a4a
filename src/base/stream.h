// What a byte stream is to the code that reads or writes it, whatever carries the bytes.
//
// Connections of every transport implement both halves (transport/connection.h); the frame codec,
// the sync engine and tests need no more than these, and no transport.
#pragma once

#include <cstddef>
#include <span>

#include "base/error.h"

namespace velmora {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads at least one byte and at most buf.size() bytes. At the clean end of the stream it
  // fails with ErrorKind::end_of_stream.
  virtual Result<std::size_t> Read(std::span<std::byte> buf) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `data` or fails.
  virtual Result<void> Write(std::span<const std::byte> data) = 0;
};

// Reads exactly buf.size() bytes. A stream that ends before the first byte gives
// ErrorKind::end_of_stream; one that ends after some bytes gives ErrorKind::unexpected_end.
Result<void> ReadFull(Reader& reader, std::span<std::byte> buf);

}  // namespace velmora
