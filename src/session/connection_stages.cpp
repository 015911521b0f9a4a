#include "session/connection_stages.h"

#include "session/session.h"
#include "transport/borrowed_connection.h"

namespace velmora::session {
namespace {

using transport::Clock;

// The close_notify of TLS and the end of the stream need one small write; a peer that does not
// take it within this is gone.
constexpr auto kGoodbyeLimit = std::chrono::seconds(5);

Error StageLimitPassed() {
  return Error("time limit of the connection's stage passed", ErrorKind::timeout);
}

}  // namespace

class ConnectionStages::WatchedConnection final : public transport::BorrowedConnection {
 public:
  explicit WatchedConnection(ConnectionStages& stages)
      : BorrowedConnection(stages.raw_), stages_(stages) {}

  Result<std::size_t> Read(std::span<std::byte> buf) override {
    stages_.watch_.OperationStarted();
    auto n = Inner().Read(buf);
    stages_.watch_.OperationEnded();
    if (!n) return Fail(Why(std::move(n.error())));
    if (*n > 0 && stages_.awaiting_first_byte_) stages_.SawFirstByte();
    return n;
  }

  Result<void> Write(std::span<const std::byte> data) override {
    stages_.watch_.OperationStarted();
    auto written = Inner().Write(data);
    stages_.watch_.OperationEnded();
    if (!written) return Fail(Why(std::move(written.error())));
    return written;
  }

 private:
  // A data channel closed under a waiting read reports the end of the stream; the session
  // would take that for a client that has finished.
  Error Why(Error failure) const {
    return stages_.watch_.Fired() ? StageLimitPassed() : std::move(failure);
  }

  ConnectionStages& stages_;
};

ConnectionStages::ConnectionStages(StageWatchdog& watchdog, transport::Connection& raw,
                                   const SessionLimits& limits, Arrival arrival)
    : limits_(limits), watch_(watchdog, raw), raw_(raw) {
  if (arrival == Arrival::client_speaks_first) watch_.CloseAt(Clock::now() + limits_.handshake);
}

ConnectionStages::~ConnectionStages() = default;

std::unique_ptr<transport::Connection> ConnectionStages::Watched() {
  return std::make_unique<WatchedConnection>(*this);
}

void ConnectionStages::SawFirstByte() {
  awaiting_first_byte_ = false;
  watch_.CloseAt(Clock::now() + limits_.handshake);
}

void ConnectionStages::HandshakeDone() {
  awaiting_first_byte_ = false;
  watch_.CloseAt(Clock::now() + limits_.hello);
}

void ConnectionStages::Admitted() {
  watch_.CloseWhenStalled(limits_.idle);
}

void ConnectionStages::Closing() {
  watch_.CloseAt(Clock::now() + kGoodbyeLimit);
}

}  // namespace velmora::session
