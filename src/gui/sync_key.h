// Sync keys: "VMK-" and four groups of four upper-case hexadecimal digits, 64 random bits.
#pragma once

#include <string>

namespace velmora::gui {

// A new key from the system's secure random source.
std::string GenerateLongKey();

}  // namespace velmora::gui
