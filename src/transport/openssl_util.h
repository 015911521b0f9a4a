// Owning handles for OpenSSL objects and OpenSSL's error queue as Error values.
#pragma once

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmora::transport {

template <auto Free>
struct OpensslDeleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};

using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OpensslDeleter<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, OpensslDeleter<X509_free>>;
using X509ExtensionPtr = std::unique_ptr<X509_EXTENSION, OpensslDeleter<X509_EXTENSION_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, OpensslDeleter<BN_free>>;
using SSLCtxPtr = std::unique_ptr<SSL_CTX, OpensslDeleter<SSL_CTX_free>>;
using SSLPtr = std::unique_ptr<SSL, OpensslDeleter<SSL_free>>;
using BIOMethodPtr = std::unique_ptr<BIO_METHOD, OpensslDeleter<BIO_meth_free>>;

// "context: <OpenSSL's queued error texts>", emptying this thread's error queue so that a later
// failure does not report stale causes.
Error OpensslError(std::string_view context);

// The certificate in DER form.
Result<std::vector<std::byte>> EncodeCertificateDer(X509* cert);

// Empties this thread's error queue.
void ClearOpensslErrors();

}  // namespace velmora::transport
