#include "base/stream.h"

namespace velmora {

Result<void> readFull(Reader& reader, std::span<std::byte> buf) {
  std::size_t done = 0;
  while (done < buf.size()) {
    auto n = reader.read(buf.subspan(done));
    if (!n) {
      if (done > 0 && n.error().is(ErrorKind::end_of_stream)) {
        return fail(Error("unexpected end of stream", ErrorKind::unexpected_end));
      }
      return fail(n.error());
    }
    done += *n;
  }
  return {};
}

}  // namespace velmora
