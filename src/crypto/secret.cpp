/*
 * Seals passwords into the prefixed text that gets stored and turns such text back into passwords.
 * Sealing finds the key directory, loads or creates the key, encrypts, and puts the prefix before
 * the base64 result. Opening goes the other way: the prefix picks the path and is cut off, the
 * rest is decoded, and the key is loaded. Failures on either path go back to the caller as error
 * values.
 */
#include "crypto/secret.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "crypto/base64.h"
#include "crypto/local_key.h"

namespace velmora::crypto {
namespace {

// Both sizes are part of the stored layout, so changing either makes earlier texts unreadable. A
// 7-byte password seals to 12 + 7 + 16 = 35 bytes before base64. OpenSSL's default GCM nonce
// length is also 12, which is why no call sets it.
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The prefix is authenticated with the ciphertext, so a sealed text cannot be passed off under
// another stored form.
const unsigned char* AssociatedData() {
  return reinterpret_cast<const unsigned char*>(kLocalSecretPrefix.data());
}
constexpr int kAssociatedDataSize = static_cast<int>(kLocalSecretPrefix.size());

const unsigned char* BytesOf(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

std::unexpected<Error> CipherFailure() {
  return Fail("AES-256-GCM operation failed");
}

Result<std::string> Seal(const LocalKey& key, std::string_view plain) {
  // GCM ciphertext is as long as its plaintext, so the buffer is sized once and the pointers into
  // it stay valid.
  std::string sealed(kNonceSize + plain.size() + kTagSize, '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
  unsigned char* body = nonce + kNonceSize;
  if (RAND_bytes(nonce, kNonceSize) != 1) return Fail("random source failed");
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  // The order matters: key and nonce, the associated data (null output), the text, the final step,
  // and only then the tag. The final step writes no bytes in GCM, so the tag goes directly behind
  // the ciphertext.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, AssociatedData(), kAssociatedDataSize) != 1 ||
      EVP_EncryptUpdate(ctx.get(), body, &len, BytesOf(plain), static_cast<int>(plain.size())) !=
          1 ||
      EVP_EncryptFinal_ex(ctx.get(), body + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, body + plain.size()) != 1) {
    return CipherFailure();
  }
  return sealed;
}

Result<std::string> Open(const LocalKey& key, std::string_view sealed) {
  static const Error kRejected(
      "failed to decrypt password with the local key (damaged text or different user account)");
  // Without this check the unsigned subtractions below would wrap around. Exactly 28 bytes pass,
  // with an empty body.
  if (sealed.size() < static_cast<std::size_t>(kNonceSize + kTagSize)) return Fail(kRejected);
  const unsigned char* nonce = BytesOf(sealed);
  const std::string_view body = sealed.substr(kNonceSize, sealed.size() - kNonceSize - kTagSize);
  // The tag is only read by the call, but OpenSSL takes it through a non-const pointer.
  std::string tag(sealed.substr(sealed.size() - kTagSize));
  std::string plain(body.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, AssociatedData(), kAssociatedDataSize) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out, &len, BytesOf(body), static_cast<int>(body.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1) {
    return CipherFailure();
  }
  // The tag is compared here. Until this succeeds the bytes in `plain` are unauthenticated, so on
  // a mismatch they are dropped. A mismatch cannot tell damage from a wrong key, hence one message
  // for both.
  if (EVP_DecryptFinal_ex(ctx.get(), out + len, &len) != 1) return Fail(kRejected);
  return plain;
}

Result<std::string> DecryptLocal(std::string_view encoded) {
  auto sealed = DecodeBase64(encoded);
  if (!sealed) return sealed;
  // A bare prefix counts as an empty secret and is answered before a key is needed.
  if (sealed->empty()) return std::string();
  auto dir = LocalKeyDirectory();
  if (!dir) return FailWrap(dir.error(), "failed to decrypt password with the local key");
  // Only sealing creates the key: without one, nothing sealed here can be opened anyway.
  auto key = LoadLocalKey(*dir);
  if (!key) return FailWrap(key.error(), "failed to decrypt password with the local key");
  return Open(*key, *sealed);
}

// Decoding comes first so that malformed base64 is reported as such and a bare prefix still gives
// empty text.
Result<std::string> DecryptDpapi(std::string_view encoded) {
  auto blob = DecodeBase64(encoded);
  if (!blob) return blob;
  if (blob->empty()) return std::string();
  return Fail(
      "failed to decrypt password with Windows DPAPI (the service does not exist on this "
      "system)");
}

}  // namespace

Result<std::string> EncryptSecret(std::string_view plain) {
  // Returning before the key lookup keeps an empty password from creating a key; the result
  // carries no prefix.
  if (plain.empty()) return std::string();
  auto dir = LocalKeyDirectory();
  if (!dir) return FailWrap(dir.error(), "failed to encrypt password");
  auto key = LoadOrCreateLocalKey(*dir);
  if (!key) return FailWrap(key.error(), "failed to encrypt password");
  auto sealed = Seal(*key, plain);
  if (!sealed) return FailWrap(sealed.error(), "failed to encrypt password");
  return std::string(kLocalSecretPrefix) + EncodeBase64(*sealed);
}

Result<std::string> DecryptSecret(std::string_view stored) {
  if (stored.starts_with(kLocalSecretPrefix)) {
    return DecryptLocal(stored.substr(kLocalSecretPrefix.size()));
  }
  if (stored.starts_with(kDpapiSecretPrefix)) {
    return DecryptDpapi(stored.substr(kDpapiSecretPrefix.size()));
  }
  // Empty text, or a password kept in plain text: the next save protects it.
  return std::string(stored);
}

}  // namespace velmora::crypto
