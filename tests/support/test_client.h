// A client of the session protocol for tests: TLS over a TCP connection (or any connection),
// and the frames of the admission exchange.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "protocol/codec.h"
#include "protocol/messages.h"
#include "transport/connection.h"
#include "transport/tls.h"

namespace velmora::testing {

// A hello as a real client makes it; the proof is computed over `proof_name`, which is the
// client name unless a test wants a mismatch.
protocol::HelloMessage MakeHello(std::string_view sync_key, std::string_view password,
                                 std::string_view client_name, std::string_view proof_name = {});

class TestClient {
 public:
  // Dials 127.0.0.1:`port` and runs the client handshake.
  static Result<TestClient> Connect(std::uint16_t port,
                                    const transport::TlsClientOptions& tls = {});
  // Runs the client handshake over an existing connection (one end of a socket pair, say).
  static Result<TestClient> Over(std::unique_ptr<transport::Connection> raw,
                                 const transport::TlsClientOptions& tls = {});

  transport::Connection& connection() { return *connection_; }

  Result<void> sendHello(const protocol::HelloMessage& hello);
  Result<protocol::Frame> readFrame();
  Result<protocol::AuthResponseMessage> readAuthResponse();
  // Sends the hello and reads the answer.
  Result<protocol::AuthResponseMessage> authenticate(const protocol::HelloMessage& hello);
  // Closes the connection; safe while another thread is blocked reading it.
  void close() { connection_->close(); }

 private:
  explicit TestClient(std::unique_ptr<transport::Connection> connection)
      : connection_(std::move(connection)) {}

  std::unique_ptr<transport::Connection> connection_;
};

}  // namespace velmora::testing
