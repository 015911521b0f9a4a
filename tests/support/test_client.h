// A client of the session protocol for tests: TLS over a TCP connection (or any connection),
// the frames of the admission exchange and of the transfer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "protocol/codec.h"
#include "protocol/messages.h"
#include "transport/connection.h"
#include "transport/socket_connection.h"
#include "transport/tls.h"

namespace velmora::testing {

// A hello as a real client makes it; the proof is computed over `proof_name`, which is the
// client name unless a test wants a mismatch.
protocol::HelloMessage MakeHello(std::string_view sync_key, std::string_view password,
                                 std::string_view client_name, std::string_view proof_name = {});

// The manifest entry, and file header, of `content` as a client would send it.
protocol::FileEntry FileEntryFor(std::string_view rel_path, std::string_view content,
                                 std::int64_t mod_time_ns);

// Dials 127.0.0.1:`port` from the loopback address `source` (any of 127.0.0.0/8), as a client on
// another computer comes from an address of its own.
Result<std::unique_ptr<transport::SocketConnection>> DialFrom(std::string_view source,
                                                              std::uint16_t port);

class TestClient {
 public:
  // Dials 127.0.0.1:`port` and runs the client handshake.
  static Result<TestClient> Connect(std::uint16_t port,
                                    const transport::TLSClientOptions& tls = {});
  // The same from the loopback address `source` (see DialFrom).
  static Result<TestClient> ConnectFrom(std::string_view source, std::uint16_t port);
  // Runs the client handshake over an existing connection (one end of a socket pair, say).
  static Result<TestClient> Over(std::unique_ptr<transport::Connection> raw,
                                 const transport::TLSClientOptions& tls = {});

  transport::Connection& Connection() { return *connection_; }

  Result<void> SendHello(const protocol::HelloMessage& hello);
  Result<protocol::Frame> ReadFrame();
  Result<protocol::AuthResponseMessage> ReadAuthResponse();
  // Sends the hello and reads the answer.
  Result<protocol::AuthResponseMessage> Authenticate(const protocol::HelloMessage& hello);

  template <class Message>
  Result<void> Send(protocol::MsgType type, const Message& message) {
    return protocol::WriteJSON(*connection_, type, message);
  }
  // Reads one frame of `type` and decodes it.
  template <class Message>
  Result<Message> Read(protocol::MsgType type) {
    Message message;
    if (auto ok = protocol::ReadJSON(*connection_, type, message); !ok) return Fail(ok.error());
    return message;
  }
  // A file header followed by `content` (which may differ from what the header announces).
  Result<void> SendFile(const protocol::FileEntry& header, std::string_view content);
  Result<void> SendTransferDone();

  // Ends the sending direction of the TCP connection beneath TLS, without close_notify, as a
  // client that stops sending does; the host's replies can still be read.
  Result<void> EndStream();
  // Closes the connection; safe while another thread is blocked reading it.
  void Close() { connection_->Close(); }

 private:
  TestClient(std::unique_ptr<transport::Connection> connection, transport::SocketConnection* socket)
      : connection_(std::move(connection)), socket_(socket) {}

  std::unique_ptr<transport::Connection> connection_;
  transport::SocketConnection* socket_;  // beneath connection_ when it is a socket; may be null
};

}  // namespace velmora::testing
