// The TLS layer over any Connection, as returned by WrapServerTLS and WrapClientTLS.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "transport/connection.h"
#include "transport/openssl_util.h"
#include "transport/tls_bio.h"

namespace velmora::transport {

class TLSConnection final : public Connection {
 public:
  enum class Role { server, client };

  // Runs the handshake over `raw` with the settings of `context`. On failure `raw` is closed.
  static Result<std::unique_ptr<TLSConnection>> Handshake(std::unique_ptr<Connection> raw,
                                                          SSL_CTX* context, Role role);

  ~TLSConnection() override;

  Result<std::size_t> Read(std::span<std::byte> buf) override;
  Result<void> Write(std::span<const std::byte> data) override;
  // Sends close_notify when no read or write is under way, then closes the inner connection.
  void Close() override;
  std::string LocalAddress() const override { return inner_->LocalAddress(); }
  std::string RemoteAddress() const override { return inner_->RemoteAddress(); }
  void SetIdleTimeout(std::chrono::milliseconds idle) override { inner_->SetIdleTimeout(idle); }
  void SetDeadline(std::optional<Clock::time_point> deadline) override {
    inner_->SetDeadline(deadline);
  }

  // The negotiated protocol version, e.g. TLS1_3_VERSION.
  int ProtocolVersion() const;
  // The certificate the peer presented, in DER form; empty when it presented none.
  std::vector<std::byte> PeerCertificateDer() const;

 private:
  explicit TLSConnection(std::unique_ptr<Connection> raw);
  Result<void> RunHandshake(SSL_CTX* context, Role role);
  // The error for a failed SSL call that returned `ret`.
  Error Failure(int ret, std::string_view what);
  // Decrypts further records that are already here, without waiting.
  std::size_t ReadBuffered(std::span<std::byte> buf);

  std::unique_ptr<Connection> inner_;
  ConnectionBIO bio_;
  SSLPtr ssl_;  // after bio_: freed first, with the BIO that points at bio_
  std::mutex io_mutex_;
  std::atomic<bool> closed_{false};
  std::optional<Error> read_end_;  // a read that ended the stream is final
};

}  // namespace velmora::transport
