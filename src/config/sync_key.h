// Making sync keys: "VMK-" and four groups of four upper-case hexadecimal digits, 64 random bits
// in all. A key names a folder to clients and to the coordination server and never changes.
#pragma once

#include <string>
#include <string_view>

namespace velmora::config {

inline constexpr std::string_view kSyncKeyPrefix = "VMK-";

// A new key from the system's secure random source.
std::string GenerateLongKey();

// The form in which two keys are compared: without surrounding white space and without regard
// to case, since users paste them from mail and chat.
std::string NormalizedSyncKey(std::string_view key);

}  // namespace velmora::config
