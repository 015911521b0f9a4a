// The protected form in which folder passwords are stored.
//
// On this platform a secret is sealed with AES-256-GCM under the per-user key of local_key.h
// and stored as "ENC:LOCAL:" followed by the standard base64 of nonce, ciphertext and tag; a
// fresh random nonce makes every sealing of the same secret a different text. A form made by
// the Windows data-protection service ("ENC:DPAPI:...") cannot be opened here and fails to
// decrypt, like a secret of another user account. Neither function keeps state; both may run on
// any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace velmora::crypto {

inline constexpr std::string_view kLocalSecretPrefix = "ENC:LOCAL:";
inline constexpr std::string_view kDpapiSecretPrefix = "ENC:DPAPI:";

// Empty input gives empty text. Creates the user's key on first use.
Result<std::string> EncryptSecret(std::string_view plain);
// Empty input gives empty text; text without a known prefix is a password kept in plain text
// and comes back unchanged.
Result<std::string> DecryptSecret(std::string_view stored);

}  // namespace velmora::crypto
