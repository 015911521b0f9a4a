/*
 * Turns the calling thread's queued OpenSSL errors into one Error value, which the certificate
 * encoder also uses to report its failures.
 */
#include "transport/openssl_util.h"

#include <openssl/err.h>

#include <string>

namespace velmora::transport {

Error OpensslError(std::string_view context) {
  std::string causes;
  // ERR_get_error() removes the oldest entry and returns 0 when none is left.
  while (const unsigned long code = ERR_get_error()) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    if (!causes.empty()) causes += "; ";
    causes += text;
  }
  if (causes.empty()) causes = "unknown TLS library error";
  return Error::Wrap(std::string(context), Error(std::move(causes)));
}

Result<std::vector<std::byte>> EncodeCertificateDer(X509* cert) {
  const int len = i2d_X509(cert, nullptr);
  if (len <= 0) return Fail(OpensslError("encode certificate"));
  std::vector<std::byte> der(static_cast<std::size_t>(len));
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  // i2d_X509() moves the pointer past what it wrote, hence the separate `out`.
  if (i2d_X509(cert, &out) != len) return Fail(OpensslError("encode certificate"));
  return der;
}

void ClearOpensslErrors() {
  ERR_clear_error();
}

}  // namespace velmora::transport
