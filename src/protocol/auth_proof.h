// The password proof: HMAC-SHA256 keyed with the folder password over the client name followed
// by the protocol magic, as 64 lower-case hex characters.
#pragma once

#include <string>
#include <string_view>

namespace velmora::protocol {

std::string ComputeAuthProof(std::string_view key, std::string_view message);
// Constant-time comparison against the expected proof; case matters.
bool VerifyAuthProof(std::string_view key, std::string_view message, std::string_view proof);

}  // namespace velmora::protocol
