#include <openssl/rand.h>

#include <chrono>
#include <ctime>

#include "transport/tls_identity_state.h"

namespace velmora::transport {
namespace {

constexpr char kCommonName[] = "Corvanta Velmora";
constexpr long kBackdateSeconds = 60L * 60;           // clocks of client and host may differ
constexpr long kLifetimeSeconds = 87'600L * 60 * 60;  // ten years; made anew at every start
constexpr int kSerialBytes = 15;                      // 120 random bits

Result<EvpPkeyPtr> generateKey() {
  EvpPkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return fail(opensslError("generate key"));
  return key;
}

// Uniform in [0, 2^120): exactly 120 random bits read as an unsigned number.
Result<void> setRandomSerial(X509* cert) {
  unsigned char bytes[kSerialBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return fail(opensslError("generate serial number"));
  BignumPtr serial(BN_bin2bn(bytes, sizeof bytes, nullptr));
  if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert))) {
    return fail(opensslError("set serial number"));
  }
  return {};
}

Result<void> addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext || !X509_add_ext(cert, ext.get(), -1)) {
    return fail(opensslError(std::string("add extension ") + OBJ_nid2sn(nid)));
  }
  return {};
}

Result<X509Ptr> buildCertificate(EVP_PKEY* key) {
  X509Ptr cert(X509_new());
  if (!cert || !X509_set_version(cert.get(), X509_VERSION_3)) {
    return fail(opensslError("create certificate"));
  }
  if (auto serial = setRandomSerial(cert.get()); !serial) return fail(serial.error());

  X509_NAME* name = X509_get_subject_name(cert.get());
  if (!X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>(kCommonName), -1, -1, 0) ||
      !X509_set_issuer_name(cert.get(), name)) {
    return fail(opensslError("set certificate name"));
  }

  const std::time_t now = std::time(nullptr);
  if (!ASN1_TIME_set(X509_getm_notBefore(cert.get()), now - kBackdateSeconds) ||
      !ASN1_TIME_set(X509_getm_notAfter(cert.get()), now + kLifetimeSeconds)) {
    return fail(opensslError("set certificate validity"));
  }
  if (!X509_set_pubkey(cert.get(), key)) return fail(opensslError("set certificate key"));

  for (const auto& [nid, value] :
       {std::pair{NID_key_usage, "critical,digitalSignature,keyEncipherment"},
        std::pair{NID_ext_key_usage, "serverAuth"},
        std::pair{NID_basic_constraints, "critical,CA:FALSE"}}) {
    if (auto added = addExtension(cert.get(), nid, value); !added) return fail(added.error());
  }

  if (X509_sign(cert.get(), key, EVP_sha256()) <= 0) return fail(opensslError("sign certificate"));
  return cert;
}

Result<SslCtxPtr> buildServerContext(X509* cert, EVP_PKEY* key) {
  SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) return fail(opensslError("create TLS server settings"));
  if (!SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) ||
      !SSL_CTX_use_certificate(ctx.get(), cert) || !SSL_CTX_use_PrivateKey(ctx.get(), key) ||
      !SSL_CTX_check_private_key(ctx.get())) {
    return fail(opensslError("configure TLS server settings"));
  }
  // Connections are short-lived and each client connects once per sync, so resumption would
  // only keep per-client state around.
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
  SSL_CTX_set_num_tickets(ctx.get(), 0);
  return ctx;
}

}  // namespace

std::span<const std::byte> TlsIdentity::certificateDer() const {
  return state_->certificate_der;
}

Result<TlsIdentity> GenerateInMemoryTLSCert() {
  clearOpensslErrors();
  auto key = generateKey();
  if (!key) return fail(key.error());
  auto cert = buildCertificate(key->get());
  if (!cert) return fail(cert.error());
  auto der = encodeCertificateDer(cert->get());
  if (!der) return fail(der.error());
  auto ctx = buildServerContext(cert->get(), key->get());
  if (!ctx) return fail(ctx.error());

  auto state = std::make_shared<TlsIdentity::State>();
  state->certificate = std::move(*cert);
  state->key = std::move(*key);
  state->certificate_der = std::move(*der);
  state->server_context = std::move(*ctx);
  return TlsIdentity(std::move(state));
}

}  // namespace velmora::transport
