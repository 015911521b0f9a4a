// TLS for sessions: the host's in-memory identity and the TLS layer over any Connection.
//
// Every transport (direct TCP, relay, data channel) hands its raw Connection to WrapServerTLS;
// the session code then speaks only to the returned Connection.
#pragma once

#include <openssl/prov_ssl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>

#include "base/error.h"
#include "transport/connection.h"

namespace velmora::transport {

// The host's certificate and private key, in memory only; never written anywhere. Cheap to copy:
// copies share one read-only state, including the server TLS settings built once from it.
class TLSIdentity {
 public:
  struct State;
  explicit TLSIdentity(std::shared_ptr<const State> state) : state_(std::move(state)) {}

  // The certificate in DER form.
  std::span<const std::byte> CertificateDer() const;

  const State& Material() const { return *state_; }

 private:
  std::shared_ptr<const State> state_;
};

// A fresh self-signed ECDSA P-256 certificate for CN "Corvanta Velmora", valid from an hour ago
// for ten years.
Result<TLSIdentity> GenerateInMemoryTLSCert();

// Runs the server handshake over `raw` (TLS 1.2 or 1.3, no client certificate). On failure `raw`
// is closed and destroyed. Closing the returned connection closes `raw`. The handshake has no
// time limit of its own: the session's stages bound it (session/connection_stages.h), on every
// transport.
//
// The returned connection's read and write must not run at the same time in two threads (the
// TLS state is not shareable); Close() may be called from any thread and unblocks both.
Result<std::unique_ptr<Connection>> WrapServerTLS(std::unique_ptr<Connection> raw,
                                                  const TLSIdentity& identity);

struct TLSClientOptions {
  int min_version = TLS1_2_VERSION;  // OpenSSL version constants, e.g. TLS1_3_VERSION
  int max_version = 0;               // 0: the highest the library supports
};

// The client side, for the reference client and tests. The host makes its certificate anew at
// every start and signs it itself, so there is nothing to verify it against: the peer's
// certificate is NOT verified here. On failure `raw` is closed and destroyed.
Result<std::unique_ptr<Connection>> WrapClientTLS(std::unique_ptr<Connection> raw,
                                                  const TLSClientOptions& options = {});

}  // namespace velmora::transport
