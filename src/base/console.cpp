#include "base/console.h"

namespace velmora {

void WriteOut(std::FILE* stream, std::string_view text) noexcept {
  // Sessions running at once write their lines from their own threads: the stream stays locked
  // from the write to the flush, so no other line lands inside this one.
  ::flockfile(stream);
  (void)::fwrite_unlocked(text.data(), 1, text.size(), stream);
  (void)::fflush_unlocked(stream);
  // A failed write leaves the stream's error flag set; later lines should still be tried.
  ::clearerr_unlocked(stream);
  ::funlockfile(stream);
}

}  // namespace velmora
