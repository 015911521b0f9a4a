/*
 * Loops over short reads until the buffer is full; with 4 bytes wanted, an end after 3 becomes
 * unexpected_end, an end after 0 stays end_of_stream.
 */
#include "base/stream.h"

namespace velmora {

Result<void> ReadFull(Reader& reader, std::span<std::byte> buf) {
  std::size_t done = 0;
  while (done < buf.size()) {
    auto n = reader.Read(buf.subspan(done));
    if (!n) {
      if (done > 0 && n.error().Is(ErrorKind::end_of_stream)) {
        return Fail(Error("unexpected end of stream", ErrorKind::unexpected_end));
      }
      return Fail(n.error());
    }
    done += *n;
  }
  return {};
}

}  // namespace velmora
