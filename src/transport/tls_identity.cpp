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

// TLS 1.2 offers only suites with an ephemeral key exchange (forward secrecy) and an AEAD
// cipher: the CBC suites carry padding-oracle and timing weaknesses (LUCKY13 and its kin), and
// every client of this host speaks TLS 1.3 or at least these. Only ECDSA suites are listed
// because the host's key is ECDSA; TLS 1.3 keeps the library's suites, all of them AEAD.
constexpr char kTLS12Suites[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305";

Result<EvpPkeyPtr> GenerateKey() {
  EvpPkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return Fail(OpensslError("generate key"));
  return key;
}

// Uniform in [0, 2^120): exactly 120 random bits read as an unsigned number.
Result<void> SetRandomSerial(X509* cert) {
  unsigned char bytes[kSerialBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return Fail(OpensslError("generate serial number"));
  BignumPtr serial(BN_bin2bn(bytes, sizeof bytes, nullptr));
  if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert))) {
    return Fail(OpensslError("set serial number"));
  }
  return {};
}

Result<void> AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext || !X509_add_ext(cert, ext.get(), -1)) {
    return Fail(OpensslError(std::string("add extension ") + OBJ_nid2sn(nid)));
  }
  return {};
}

Result<X509Ptr> BuildCertificate(EVP_PKEY* key) {
  X509Ptr cert(X509_new());
  if (!cert || !X509_set_version(cert.get(), X509_VERSION_3)) {
    return Fail(OpensslError("create certificate"));
  }
  if (auto serial = SetRandomSerial(cert.get()); !serial) return Fail(serial.error());

  X509_NAME* name = X509_get_subject_name(cert.get());
  if (!X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>(kCommonName), -1, -1, 0) ||
      !X509_set_issuer_name(cert.get(), name)) {
    return Fail(OpensslError("set certificate name"));
  }

  const std::time_t now = std::time(nullptr);
  if (!ASN1_TIME_set(X509_getm_notBefore(cert.get()), now - kBackdateSeconds) ||
      !ASN1_TIME_set(X509_getm_notAfter(cert.get()), now + kLifetimeSeconds)) {
    return Fail(OpensslError("set certificate validity"));
  }
  if (!X509_set_pubkey(cert.get(), key)) return Fail(OpensslError("set certificate key"));

  for (const auto& [nid, value] :
       {std::pair{NID_key_usage, "critical,digitalSignature,keyEncipherment"},
        std::pair{NID_ext_key_usage, "serverAuth"},
        std::pair{NID_basic_constraints, "critical,CA:FALSE"}}) {
    if (auto added = AddExtension(cert.get(), nid, value); !added) return Fail(added.error());
  }

  if (X509_sign(cert.get(), key, EVP_sha256()) <= 0) return Fail(OpensslError("sign certificate"));
  return cert;
}

Result<SSLCtxPtr> BuildServerContext(X509* cert, EVP_PKEY* key) {
  SSLCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) return Fail(OpensslError("create TLS server settings"));
  if (!SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) ||
      !SSL_CTX_set_cipher_list(ctx.get(), kTLS12Suites) ||
      !SSL_CTX_use_certificate(ctx.get(), cert) || !SSL_CTX_use_PrivateKey(ctx.get(), key) ||
      !SSL_CTX_check_private_key(ctx.get())) {
    return Fail(OpensslError("configure TLS server settings"));
  }
  // Connections are short-lived and each client connects once per sync, so resumption would
  // only keep per-client state around.
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
  SSL_CTX_set_num_tickets(ctx.get(), 0);
  return ctx;
}

}  // namespace

std::span<const std::byte> TLSIdentity::CertificateDer() const {
  return state_->certificate_der;
}

Result<TLSIdentity> GenerateInMemoryTLSCert() {
  ClearOpensslErrors();
  auto key = GenerateKey();
  if (!key) return Fail(key.error());
  auto cert = BuildCertificate(key->get());
  if (!cert) return Fail(cert.error());
  auto der = EncodeCertificateDer(cert->get());
  if (!der) return Fail(der.error());
  auto ctx = BuildServerContext(cert->get(), key->get());
  if (!ctx) return Fail(ctx.error());

  auto state = std::make_shared<TLSIdentity::State>();
  state->certificate = std::move(*cert);
  state->key = std::move(*key);
  state->certificate_der = std::move(*der);
  state->server_context = std::move(*ctx);
  return TLSIdentity(std::move(state));
}

}  // namespace velmora::transport
