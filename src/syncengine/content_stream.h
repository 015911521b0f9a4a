// One file's content on the session stream, and moving it to disk.
//
// The content follows its header frame on the stream and the next frame begins right after it.
// So nothing may read past it, and a file that is refused or fails part-way must still have the
// rest of its content taken off the stream, or the session would read content as frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"
#include "base/stream.h"
#include "protocol/digest.h"

namespace velmora::syncengine {

// The `size` content bytes of one file on `stream`, behind a bound that ends there. It remembers
// whether the stream itself failed: after that no further frame can be read. The session makes
// one per file header, hands it to Destination::ReceiveFile, and drains it afterwards, whatever
// the reception made of it.
class FileContent final : public Reader {
 public:
  // A negative size announces no content at all.
  FileContent(Reader& stream, std::int64_t size);

  // Reads at most what is left of the content. At its end this fails with
  // ErrorKind::end_of_stream without touching the stream; a failure of the stream is passed on
  // as it came, and every read after it fails the same way.
  Result<std::size_t> Read(std::span<std::byte> buf) override;

  std::int64_t size() const { return size_; }
  bool AtEnd() const { return taken_ == size_; }
  // Content bytes not yet read.
  std::int64_t Left() const { return size_ - taken_; }
  // The stream's own failure, once a read of it has failed.
  const std::optional<Error>& StreamFailure() const { return stream_failure_; }

  // Takes what is left of the content off the stream and drops it. A failure of the stream on
  // the way shows in StreamFailure().
  void Drain();

 private:
  Reader& stream_;
  std::int64_t size_;
  std::int64_t taken_ = 0;
  std::optional<Error> stream_failure_;
};

struct CopyOutcome {
  std::int64_t written = 0;  // bytes that reached the file
  // The first failure: the stream's (then also in FileContent::StreamFailure()) or the file's.
  std::optional<Error> error;
};

// What one filling of a buffer from the content gave: the bytes read and, when it stopped early,
// the stream's failure.
struct Filled {
  std::size_t size = 0;
  std::optional<Error> error;
};

// Reads `content` into `buffer` until the buffer is full, the content ends or the stream fails.
Filled FillFrom(FileContent& content, std::span<std::byte> buffer);

// Hashes `data` into `sha` and writes it to `fd`, adding what reached the file to `written`.
Result<void> HashAndWrite(std::span<const std::byte> data, int fd, protocol::SHA256& sha,
                          std::int64_t& written);

// Copies the rest of `content` to the file `fd` and into `sha` in one pass on this thread,
// writing `buffer` out whenever it is full, so a large file costs few writes. Stops at the first
// failure.
CopyOutcome CopyContent(FileContent& content, int fd, std::span<std::byte> buffer,
                        protocol::SHA256& sha);

}  // namespace velmora::syncengine
