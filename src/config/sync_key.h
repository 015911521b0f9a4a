// Making sync keys: "VMK-" and four groups of four upper-case hexadecimal digits, 64 random bits
// in all. A key names a folder to clients and to the coordination server and never changes.
#pragma once

#include <string>
#include <string_view>

namespace velmora::config {

inline constexpr std::string_view kSyncKeyPrefix = "VMK-";

// A new key from the system's secure random source.
std::string GenerateLongKey();

}  // namespace velmora::config
