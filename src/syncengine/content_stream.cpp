#include "syncengine/content_stream.h"

#include <algorithm>

#include "base/fd_io.h"

namespace velmora::syncengine {
namespace {

std::size_t chunkFor(std::int64_t remaining, std::size_t room) {
  return static_cast<std::size_t>(
      std::min<std::int64_t>(remaining, static_cast<std::int64_t>(room)));
}

}  // namespace

CopyOutcome copyContent(Reader& in, int fd, std::int64_t size, std::span<std::byte> buffer,
                        protocol::Sha256& sha) {
  CopyOutcome out;
  while (out.taken < size) {
    std::size_t filled = 0;
    while (filled < buffer.size() && out.taken < size) {
      auto n = in.read(buffer.subspan(filled, chunkFor(size - out.taken, buffer.size() - filled)));
      if (!n) {
        out.error = std::move(n.error());
        out.stream_failed = true;
        break;
      }
      sha.update(buffer.subspan(filled, *n));
      filled += *n;
      out.taken += static_cast<std::int64_t>(*n);
    }
    // What did arrive before a stream failure is still written, so that the count of copied
    // bytes in the error tells the client how far the content got.
    std::size_t reached = 0;
    auto w = WriteAll(fd, buffer.first(filled), &reached);
    out.written += static_cast<std::int64_t>(reached);
    if (!w) {
      if (!out.error) out.error = std::move(w.error());
      return out;
    }
    if (out.error) return out;
  }
  return out;
}

Result<void> discardContent(Reader& in, std::int64_t size, std::span<std::byte> buffer) {
  while (size > 0) {
    auto n = in.read(buffer.first(chunkFor(size, buffer.size())));
    if (!n) return fail(n.error());
    size -= static_cast<std::int64_t>(*n);
  }
  return {};
}

}  // namespace velmora::syncengine
