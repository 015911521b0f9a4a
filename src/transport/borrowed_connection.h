// A Connection that passes everything on to another one that it does not own. Code that must
// keep a connection alive while it hands the stream on (the connection registry, the stage
// limits of a session) gives out one of these; closing it closes the one beneath.
#pragma once

#include "transport/connection.h"

namespace velmora::transport {

class BorrowedConnection : public Connection {
 public:
  explicit BorrowedConnection(Connection& inner) : inner_(inner) {}

  Result<std::size_t> Read(std::span<std::byte> buf) override { return inner_.Read(buf); }
  Result<void> Write(std::span<const std::byte> data) override { return inner_.Write(data); }
  void Close() override { inner_.Close(); }
  std::string LocalAddress() const override { return inner_.LocalAddress(); }
  std::string RemoteAddress() const override { return inner_.RemoteAddress(); }
  void SetIdleTimeout(std::chrono::milliseconds idle) override { inner_.SetIdleTimeout(idle); }
  void SetDeadline(std::optional<Clock::time_point> deadline) override {
    inner_.SetDeadline(deadline);
  }

 protected:
  Connection& Inner() const { return inner_; }

 private:
  Connection& inner_;
};

}  // namespace velmora::transport
