// Gathers frames and file content into one large buffer before they go to the connection.
//
// Over TLS every write becomes at least one record and one system call; a small file sent as
// header, payload and content would cost three of each. Gathering them lets many small files
// share one write.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "base/stream.h"

namespace velmora::send {

class FrameOutput final : public Writer {
 public:
  FrameOutput(Writer& connection, std::size_t capacity);

  // Appends `data`, sending what was gathered first when it does not fit.
  Result<void> Write(std::span<const std::byte> data) override;

  // The free end of the buffer, for reading content straight into it; Commit() what was filled.
  std::span<std::byte> FreeSpace();
  void Commit(std::size_t filled);

  // Sends everything gathered. Needed before waiting for any answer from the peer.
  Result<void> Flush();

 private:
  Writer& connection_;
  std::vector<std::byte> buffer_;
  std::size_t used_ = 0;
};

}  // namespace velmora::send
