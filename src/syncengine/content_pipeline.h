// Moving a large file's content to disk on two threads.
//
// Receiving a file costs the session's thread the receive and its decryption, then the digest
// and the write to the file, one after the other. For a file larger than one buffer the second
// half runs on a writer thread of its own while the session's thread reads the next buffer:
// the two meet in a small ring of fixed buffers, so memory stays the same whatever the file's
// size, and the writer is started and joined within one file, so nothing outlives the copy.
// A file that fits in one buffer is copied on the calling thread, as starting a thread would
// cost more than the overlap gains.
//
// The writer also starts the disk on what it has written every few MiB, so that the flush
// before the session's summary finds little left to write (see destination.h).
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "protocol/digest.h"
#include "syncengine/content_stream.h"

namespace velmora::syncengine {

class ContentPipeline {
 public:
  // Large enough that a big file costs few writes and few hand-overs, and that the reader keeps
  // going while the writer finishes the buffer before; four of them bound the memory at 2 MiB.
  static constexpr std::size_t kDefaultBufferSize = 512 * 1024;
  static constexpr std::size_t kDefaultBufferCount = 4;

  explicit ContentPipeline(std::size_t buffer_size = kDefaultBufferSize,
                           std::size_t buffer_count = kDefaultBufferCount);
  ContentPipeline(const ContentPipeline&) = delete;
  ContentPipeline& operator=(const ContentPipeline&) = delete;

  // Copies the rest of `content` to `fd` and into `sha`, with the outcome CopyContent would
  // give: every byte read before a failure of the stream is written and counted, the first
  // failure in content order is the one reported, and a failed write leaves the content it did
  // not take for the caller to drain. `sha` and `fd` are used by the writer thread only until
  // this returns.
  CopyOutcome Copy(FileContent& content, int fd, protocol::SHA256& sha);

 private:
  std::span<std::byte> Buffer(std::size_t index) const;
  CopyOutcome CopyOnTwoThreads(FileContent& content, int fd, protocol::SHA256& sha);

  std::size_t buffer_size_;
  std::size_t buffer_count_;
  // Allocated on the first file that needs it; a session of empty files needs none.
  std::unique_ptr<std::byte[]> memory_;
};

}  // namespace velmora::syncengine
