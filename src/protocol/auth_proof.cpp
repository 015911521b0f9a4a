#include "protocol/auth_proof.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdlib>

#include "base/strings.h"
#include "protocol/messages.h"

namespace velmora::protocol {

std::string ComputeAuthProof(std::string_view key, std::string_view message) {
  std::string data;
  data.reserve(message.size() + kProtocolMagic.size());
  data.append(message).append(kProtocolMagic);

  // OpenSSL wants a real pointer even for an empty key.
  static constexpr unsigned char kEmpty = 0;
  const auto* key_bytes =
      key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data());
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int mac_size = 0;
  if (HMAC(EVP_sha256(), key_bytes, static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac.data(),
           &mac_size) == nullptr) {
    // Only an allocation failure inside OpenSSL gets here; a proof that is silently wrong
    // would lock every client out, so this is treated like running out of memory.
    std::abort();
  }

  std::string proof;
  AppendHex(proof, std::span(mac.data(), mac_size));
  return proof;
}

bool VerifyAuthProof(std::string_view key, std::string_view message, std::string_view proof) {
  const std::string expected = ComputeAuthProof(key, message);
  if (proof.size() != expected.size()) return false;
  // Constant time, so the time taken tells an attacker nothing about how much of a guess is right.
  return CRYPTO_memcmp(proof.data(), expected.data(), expected.size()) == 0;
}

}  // namespace velmora::protocol
