// What a connection is: a bidirectional byte stream with close and addresses.
//
// Direct TCP connections, relay connections, data-channel connections and the TLS layer on top
// of any of them implement this interface; the session code knows nothing else about them.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"

namespace velmora::transport {

using Clock = std::chrono::steady_clock;

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads at least one byte and at most buf.size() bytes. At the clean end of the stream it
  // fails with ErrorKind::end_of_stream.
  virtual Result<std::size_t> read(std::span<std::byte> buf) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `data` or fails.
  virtual Result<void> write(std::span<const std::byte> data) = 0;
};

class Connection : public Reader, public Writer {
 public:
  // Closes the stream; a read or write blocked in another thread returns with an error.
  // Calling it more than once is harmless.
  virtual void close() = 0;
  virtual std::string localAddress() const = 0;
  virtual std::string remoteAddress() const = 0;

  // Limits on waiting, so that a silent peer cannot hold a session forever. A read or write
  // that makes no progress for `idle` fails with ErrorKind::timeout (zero: no limit). A read or
  // write still waiting at `deadline` fails the same way (nullopt: no deadline).
  virtual void setIdleTimeout(std::chrono::milliseconds idle) = 0;
  virtual void setDeadline(std::optional<Clock::time_point> deadline) = 0;
};

// Reads exactly buf.size() bytes. A stream that ends before the first byte gives
// ErrorKind::end_of_stream; one that ends after some bytes gives ErrorKind::unexpected_end.
Result<void> readFull(Reader& reader, std::span<std::byte> buf);

}  // namespace velmora::transport
