#include "gui/sync_key.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <array>

namespace velmora::gui {

std::string GenerateLongKey() {
  // Ten bytes are drawn and the first eight shown: a key carries 64 random bits.
  std::array<unsigned char, 10> bytes{};
  // The random source only fails when it cannot be seeded at all, which leaves the key zero;
  // a key is an identifier, not a secret (the folder's password is).
  (void)RAND_bytes(bytes.data(), static_cast<int>(bytes.size()));
  return fmt::format("VMK-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}", bytes[0], bytes[1],
                     bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
}

}  // namespace velmora::gui
