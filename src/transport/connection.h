// What a connection is: a bidirectional byte stream with close and addresses.
//
// Direct TCP connections, relay connections, data-channel connections and the TLS layer on top
// of any of them implement this interface; the session code knows nothing else about them.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/stream.h"

namespace velmora::transport {

using Clock = std::chrono::steady_clock;

class Connection : public Reader, public Writer {
 public:
  // Closes the stream; a read or write blocked in another thread returns with an error.
  // Calling it more than once is harmless.
  virtual void Close() = 0;
  virtual std::string LocalAddress() const = 0;
  virtual std::string RemoteAddress() const = 0;

  // Limits on waiting, so that a silent peer cannot hold a session forever. A read or write
  // that makes no progress for `idle` fails with ErrorKind::timeout (zero: no limit). A read or
  // write still waiting at `deadline` fails the same way (nullopt: no deadline).
  virtual void SetIdleTimeout(std::chrono::milliseconds idle) = 0;
  virtual void SetDeadline(std::optional<Clock::time_point> deadline) = 0;
};

}  // namespace velmora::transport
