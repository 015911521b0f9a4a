// The protected form in which folder passwords are stored.
//
// On this platform a secret is sealed with AES-256-GCM under a per-user key kept in a file
// that only the user can read. A form made by another platform's protection service cannot be
// opened here and fails to decrypt, like a secret of another user account.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace velmora::crypto {

Result<std::string> EncryptSecret(std::string_view plain);
Result<std::string> DecryptSecret(std::string_view stored);

}  // namespace velmora::crypto
