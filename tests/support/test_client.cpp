#include "support/test_client.h"

#include <fmt/format.h>

#include <chrono>

#include "protocol/auth_proof.h"
#include "protocol/digest.h"
#include "transport/tcp.h"

namespace velmora::testing {

protocol::HelloMessage MakeHello(std::string_view sync_key, std::string_view password,
                                 std::string_view client_name, std::string_view proof_name) {
  protocol::HelloMessage hello;
  hello.magic = std::string(protocol::kProtocolMagic);
  hello.version = 1;
  hello.client_name = std::string(client_name);
  hello.sync_key = std::string(sync_key);
  hello.auth_proof =
      protocol::ComputeAuthProof(password, proof_name.empty() ? client_name : proof_name);
  return hello;
}

protocol::FileEntry FileEntryFor(std::string_view rel_path, std::string_view content,
                                 std::int64_t mod_time_ns) {
  protocol::Sha256 sha;
  sha.update(std::as_bytes(std::span(content)));
  return {std::string(rel_path), static_cast<std::int64_t>(content.size()), mod_time_ns,
          sha.finishHex()};
}

Result<TestClient> TestClient::Connect(std::uint16_t port, const transport::TlsClientOptions& tls) {
  auto raw = transport::DialTCP(fmt::format("127.0.0.1:{}", port), std::chrono::seconds(10));
  if (!raw) return fail(raw.error());
  return Over(std::move(*raw), tls);
}

Result<TestClient> TestClient::Over(std::unique_ptr<transport::Connection> raw,
                                    const transport::TlsClientOptions& tls) {
  auto* socket = dynamic_cast<transport::SocketConnection*>(raw.get());
  auto connection = transport::WrapClientTLS(std::move(raw), tls);
  if (!connection) return fail(connection.error());
  return TestClient(std::move(*connection), socket);
}

Result<void> TestClient::sendHello(const protocol::HelloMessage& hello) {
  return protocol::WriteJSON(*connection_, protocol::MsgType::Hello, hello);
}

Result<protocol::Frame> TestClient::readFrame() {
  return protocol::ReadFrame(*connection_);
}

Result<protocol::AuthResponseMessage> TestClient::readAuthResponse() {
  protocol::AuthResponseMessage reply;
  if (auto ok = protocol::ReadJSON(*connection_, protocol::MsgType::AuthResponse, reply); !ok) {
    return fail(ok.error());
  }
  return reply;
}

Result<protocol::AuthResponseMessage> TestClient::authenticate(
    const protocol::HelloMessage& hello) {
  if (auto sent = sendHello(hello); !sent) return fail(sent.error());
  return readAuthResponse();
}

Result<void> TestClient::sendFile(const protocol::FileEntry& header, std::string_view content) {
  if (auto sent = send(protocol::MsgType::FileHeader, header); !sent) return sent;
  if (content.empty()) return {};
  return connection_->write(std::as_bytes(std::span(content)));
}

Result<void> TestClient::sendTransferDone() {
  return protocol::WriteFrame(*connection_, protocol::MsgType::TransferDone, {});
}

Result<void> TestClient::endStream() {
  if (socket_ == nullptr) return fail("the connection beneath TLS is not a socket");
  socket_->shutdownWrite();
  return {};
}

}  // namespace velmora::testing
