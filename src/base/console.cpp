#include "base/console.h"

namespace velmora {

void WriteOut(std::FILE* stream, std::string_view text) noexcept {
  (void)std::fwrite(text.data(), 1, text.size(), stream);
  (void)std::fflush(stream);
  // A failed write leaves the stream's error flag set; later lines should still be tried.
  std::clearerr(stream);
}

}  // namespace velmora
