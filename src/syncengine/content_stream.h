// Moving a file's raw content from the session stream to disk.
//
// The content follows its header frame on the stream; the next frame begins right after it.
// These loops therefore take exactly the announced number of bytes, never more, so that the
// session stays in step whatever happens to the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"
#include "base/stream.h"
#include "protocol/digest.h"

namespace velmora::syncengine {

struct CopyOutcome {
  std::int64_t written = 0;  // bytes that reached the file
  std::int64_t taken = 0;    // bytes taken off the stream
  // The failure, if any; `stream_failed` tells whether it came from the stream (which is then
  // out of step for good) or from writing the file.
  std::optional<Error> error;
  bool stream_failed = false;
};

// Copies `size` bytes from `in` to the file `fd` and into `sha` in one pass. Each read lands
// straight in `buffer`, is hashed while it is still in the cache, and the buffer is written
// out whenever it is full, so a large file costs few writes. Stops at the first failure.
CopyOutcome copyContent(Reader& in, int fd, std::int64_t size, std::span<std::byte> buffer,
                        protocol::Sha256& sha);

// Reads and drops `size` bytes, for content whose file is refused.
Result<void> discardContent(Reader& in, std::int64_t size, std::span<std::byte> buffer);

}  // namespace velmora::syncengine
