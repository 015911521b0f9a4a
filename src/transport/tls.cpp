#include "transport/tls.h"

#include "transport/tls_connection.h"
#include "transport/tls_identity_state.h"

namespace velmora::transport {

Result<std::unique_ptr<Connection>> WrapServerTLS(std::unique_ptr<Connection> raw,
                                                  const TLSIdentity& identity) {
  auto conn = TLSConnection::Handshake(std::move(raw), identity.Material().server_context.get(),
                                       TLSConnection::Role::server);
  if (!conn) return Fail(conn.error());
  return std::unique_ptr<Connection>(std::move(*conn));
}

namespace {

Result<SSLCtxPtr> ClientContext(const TLSClientOptions& options) {
  SSLCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return Fail(OpensslError("create TLS client settings"));
  if (!SSL_CTX_set_min_proto_version(ctx.get(), options.min_version) ||
      !SSL_CTX_set_max_proto_version(ctx.get(), options.max_version)) {
    return Fail(OpensslError("set TLS client versions"));
  }
  // Versions below 1.2 need the old hash functions that the library's default security level
  // refuses; without this a client limited to them (to test the host's refusal) would never
  // even send its hello.
  if (options.max_version != 0 && options.max_version < TLS1_2_VERSION) {
    SSL_CTX_set_security_level(ctx.get(), 0);
  }
  // The host's certificate is self-signed and new at every start: there is no authority or
  // pinned key to check it against, so it is deliberately not verified.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  return ctx;
}

}  // namespace

Result<std::unique_ptr<Connection>> WrapClientTLS(std::unique_ptr<Connection> raw,
                                                  const TLSClientOptions& options) {
  ClearOpensslErrors();
  auto ctx = ClientContext(options);
  if (!ctx) {
    raw->Close();
    return Fail(ctx.error());
  }
  // The TLS state keeps its own reference to the settings, so they may go when this returns.
  auto conn = TLSConnection::Handshake(std::move(raw), ctx->get(), TLSConnection::Role::client);
  if (!conn) return Fail(conn.error());
  return std::unique_ptr<Connection>(std::move(*conn));
}

}  // namespace velmora::transport
