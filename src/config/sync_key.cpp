#include "config/sync_key.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>

#include "base/strings.h"

namespace velmora::config {
namespace {

// Blocks until the kernel's pool is ready, which is what a key that guards a folder needs. A
// source that fails outright leaves no safe key to give, so the process ends rather than hand
// out a guessable one.
void FillRandom(std::span<unsigned char> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fmt::print(stderr, "secure random source failed: {}\n", std::strerror(errno));
      std::abort();
    }
    filled += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string GenerateLongKey() {
  std::array<unsigned char, 8> bytes;
  FillRandom(bytes);
  return fmt::format("{}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}", kSyncKeyPrefix,
                     bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6],
                     bytes[7]);
}

std::string NormalizedSyncKey(std::string_view key) {
  return ToUpperUnicode(TrimSpace(key));
}

}  // namespace velmora::config
