/*
 * Makes a throwaway certificate authority and a localhost server certificate signed by it, and
 * returns them with the server's private key as PEM text and as files. MakeTestCA generates two
 * keys and calls MakeCertificate twice: first self-signed for the authority, then with that
 * certificate and key as the issuer. The results pass through in-memory BIOs into strings, and no
 * file is written until all three are encoded. The authority's private key is not returned or
 * saved, so nothing more can be signed with it after the call.
 */
#include "support/test_ca.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <system_error>

#include "transport/openssl_util.h"

namespace velmora::testsupport {
namespace {

using transport::EvpPkeyPtr;
using transport::X509Ptr;
using BIOPtr = std::unique_ptr<BIO, transport::OpensslDeleter<BIO_free>>;

std::unexpected<Error> FailSSL(std::string_view what) {
  return Fail(transport::OpensslError(what));
}

// Adds one v3 extension given in the configuration-file syntax ("critical,CA:TRUE").
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context supplies what computed values need: "hash" is taken from the subject's public key,
  // "keyid:always" from the issuer's key identifier.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  const bool added = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores a copy, so this one is freed whether or not adding it worked.
  X509_EXTENSION_free(ext);
  return added;
}

struct Extension {
  int nid;
  const char* value;
};

// A certificate for `common_name` with `key`, signed by `issuer_key` (self-signed when `issuer`
// is null).
Result<X509Ptr> MakeCertificate(const char* common_name, EVP_PKEY* key, X509* issuer,
                                EVP_PKEY* issuer_key, long serial,
                                std::initializer_list<Extension> extensions) {
  X509Ptr cert(X509_new());
  if (!cert) return FailSSL("allocate certificate");
  // The version field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Back-dated an hour so clock skew between threads or processes never makes it "not yet
  // valid".
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  // With the start an hour back, the certificate is valid for 25 hours in all, 24 of them from
  // now.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  // The name belongs to the certificate and is edited in place, so it is not freed here.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // Without an issuer the certificate signs itself. Its subject name must already be filled in,
  // because the next call copies it as the issuer name.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (X509_set_pubkey(cert.get(), key) != 1) return FailSSL("set public key");
  // The public key has to be set before this loop, since the subject key identifier is a hash of
  // it.
  for (const Extension& ext : extensions) {
    if (!AddExtension(cert.get(), signer, ext.nid, ext.value)) return FailSSL("add extension");
  }
  // Signing comes last because the signature covers every field set above. X509_sign returns the
  // signature's size, so 0 means failure.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) return FailSSL("sign certificate");
  return cert;
}

Result<std::string> BIOText(BIO* bio) {
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, so the text is copied out before the caller frees
  // the BIO.
  const long size = BIO_get_mem_data(bio, &data);
  if (size < 0) return Fail("read memory buffer");
  return std::string(data, static_cast<std::size_t>(size));
}

Result<std::string> CertPem(X509* cert) {
  BIOPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return FailSSL("write certificate");
  return BIOText(bio.get());
}

Result<std::string> KeyPem(EVP_PKEY* key) {
  BIOPtr bio(BIO_new(BIO_s_mem()));
  // No cipher or passphrase is given, so the key is written unencrypted and loads without a
  // prompt.
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return FailSSL("write key");
  }
  return BIOText(bio.get());
}

Result<void> WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffered text, so a write that fails only now, as on a full disk, is still
  // caught below.
  out.close();
  if (!out) return Fail("write {}", path.string());
  return {};
}

}  // namespace

Result<TestCA> MakeTestCA(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Fail("create {}: {}", dir.string(), ec.message());

  EvpPkeyPtr ca_key(EVP_EC_gen("P-256"));
  EvpPkeyPtr server_key(EVP_EC_gen("P-256"));
  if (!ca_key || !server_key) return FailSSL("generate key");

  // The subject key identifier is needed here: "keyid:always" in the server certificate fails when
  // its issuer has none.
  auto ca = MakeCertificate("Test CA", ca_key.get(), nullptr, ca_key.get(), 1,
                            {{NID_basic_constraints, "critical,CA:TRUE"},
                             {NID_key_usage, "critical,keyCertSign,cRLSign"},
                             {NID_subject_key_identifier, "hash"}});
  if (!ca) return Fail(ca.error());
  auto server = MakeCertificate("localhost", server_key.get(), ca->get(), ca_key.get(), 2,
                                {{NID_basic_constraints, "critical,CA:FALSE"},
                                 {NID_key_usage, "critical,digitalSignature"},
                                 {NID_ext_key_usage, "serverAuth"},
                                 {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                                 {NID_subject_key_identifier, "hash"},
                                 {NID_authority_key_identifier, "keyid:always"}});
  if (!server) return Fail(server.error());

  TestCA out;
  auto ca_pem = CertPem(ca->get());
  auto server_pem = CertPem(server->get());
  auto key_pem = KeyPem(server_key.get());
  if (!ca_pem) return Fail(ca_pem.error());
  if (!server_pem) return Fail(server_pem.error());
  if (!key_pem) return Fail(key_pem.error());
  out.ca_cert_pem = std::move(*ca_pem);
  out.server_cert_pem = std::move(*server_pem);
  out.server_key_pem = std::move(*key_pem);
  out.ca_file = dir / "ca.pem";
  out.server_cert_file = dir / "server.pem";
  out.server_key_file = dir / "server-key.pem";
  // The pairs point into `out`, so nothing is copied. The first failed write returns an error and
  // leaves files written before it in place.
  for (const auto& [path, text] : {std::pair{&out.ca_file, &out.ca_cert_pem},
                                   std::pair{&out.server_cert_file, &out.server_cert_pem},
                                   std::pair{&out.server_key_file, &out.server_key_pem}}) {
    if (auto ok = WriteFile(*path, *text); !ok) return Fail(ok.error());
  }
  return out;
}

}  // namespace velmora::testsupport
