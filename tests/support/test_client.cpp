/*
 * Plays the client's side of a session over the project's own transport and protocol code: a
 * loopback socket is opened, wrapped in TLS, and then carries JSON frames and raw file bytes.
 * Connect and ConnectFrom differ in how they dial and both end in Over, which wraps the connection
 * and notes the socket beneath it. Traffic then goes through connection_, while EndStream works on
 * that lower socket directly. The order of messages is left to the test, so a session can also be
 * driven out of order.
 */
#include "support/test_client.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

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
  protocol::SHA256 sha;
  sha.Update(std::as_bytes(std::span(content)));
  return {std::string(rel_path), static_cast<std::int64_t>(content.size()), mod_time_ns,
          sha.FinishHex()};
}

Result<TestClient> TestClient::Connect(std::uint16_t port, const transport::TLSClientOptions& tls) {
  auto raw = transport::DialTCP(fmt::format("127.0.0.1:{}", port), std::chrono::seconds(10));
  if (!raw) return Fail(raw.error());
  return Over(std::move(*raw), tls);
}

Result<std::unique_ptr<transport::SocketConnection>> DialFrom(std::string_view source,
                                                              std::uint16_t port) {
  // The descriptor stays with UniqueFd until Release hands it to the SocketConnection at the end,
  // so each early return closes it.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return FailErrno();
  sockaddr_in from{};
  from.sin_family = AF_INET;
  if (::inet_pton(AF_INET, std::string(source).c_str(), &from.sin_addr) != 1) {
    return Fail("not an IPv4 address: {}", source);
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding has to come before connecting, or the kernel would choose the source address itself.
  // The port in `from` stays 0, which lets the kernel pick a free one.
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    return FailErrno();
  }
  return std::make_unique<transport::SocketConnection>(fd.Release());
}

Result<TestClient> TestClient::ConnectFrom(std::string_view source, std::uint16_t port) {
  auto raw = DialFrom(source, port);
  if (!raw) return Fail(raw.error());
  return Over(std::move(*raw));
}

Result<TestClient> TestClient::Over(std::unique_ptr<transport::Connection> raw,
                                    const transport::TLSClientOptions& tls) {
  // Taken before the move, which leaves `raw` null. The cast gives null for a connection that is
  // not a socket; such a client still works, except for EndStream.
  auto* socket = dynamic_cast<transport::SocketConnection*>(raw.get());
  auto connection = transport::WrapClientTLS(std::move(raw), tls);
  if (!connection) return Fail(connection.error());
  return TestClient(std::move(*connection), socket);
}

Result<void> TestClient::SendHello(const protocol::HelloMessage& hello) {
  return protocol::WriteJSON(*connection_, protocol::MsgType::MsgHello, hello);
}

Result<protocol::Frame> TestClient::ReadFrame() {
  return protocol::ReadFrame(*connection_);
}

Result<protocol::AuthResponseMessage> TestClient::ReadAuthResponse() {
  protocol::AuthResponseMessage reply;
  if (auto ok = protocol::ReadJSON(*connection_, protocol::MsgType::MsgAuthResponse, reply); !ok) {
    return Fail(ok.error());
  }
  return reply;
}

Result<protocol::AuthResponseMessage> TestClient::Authenticate(
    const protocol::HelloMessage& hello) {
  if (auto sent = SendHello(hello); !sent) return Fail(sent.error());
  return ReadAuthResponse();
}

Result<void> TestClient::SendFile(const protocol::FileEntry& header, std::string_view content) {
  if (auto sent = Send(protocol::MsgType::MsgFileHeader, header); !sent) return sent;
  // For an empty file the header is the whole transfer, so no write follows it.
  if (content.empty()) return {};
  // The content goes out as plain bytes without a frame header, so the receiver has only the size
  // in the file header to tell where it ends.
  return connection_->Write(std::as_bytes(std::span(content)));
}

Result<void> TestClient::SendTransferDone() {
  return protocol::WriteFrame(*connection_, protocol::MsgType::MsgTransferDone, {});
}

Result<void> TestClient::EndStream() {
  if (socket_ == nullptr) return Fail("the connection beneath TLS is not a socket");
  socket_->ShutdownWrite();
  return {};
}

}  // namespace velmora::testing
