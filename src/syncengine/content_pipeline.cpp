#include "syncengine/content_pipeline.h"

#include <fcntl.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace velmora::syncengine {
namespace {

// How much written content the writer lets gather before it starts the disk on it. The summary
// waits until every received file is on disk; started early, a large file is mostly there by
// the time its last buffer arrives, instead of all of it waiting then. A few writeback requests
// per second of transfer, large enough for any disk to take in one go.
constexpr std::int64_t kWritebackStep = 8 << 20;

// A buffer on its way from the reader to the writer: which one, how much of it is content, and
// its place in the file, by which the two sides' failures are put in content order.
struct FullBuffer {
  std::size_t index = 0;
  std::size_t size = 0;
  std::size_t sequence = 0;
};

// The buffers' hand-over between the two threads, under one lock. Buffers go round in order:
// the writer takes full ones in the order the reader gave them.
class Handoff {
 public:
  explicit Handoff(std::size_t buffer_count) {
    for (std::size_t i = 0; i < buffer_count; ++i) free_.push_back(i);
  }

  // Reader: the next buffer to fill; nothing once the writer has given up.
  std::optional<std::size_t> TakeFree() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !free_.empty() || writer_stopped_; });
    if (writer_stopped_) return std::nullopt;
    const std::size_t index = free_.front();
    free_.pop_front();
    return index;
  }
  void PutFull(FullBuffer buffer) {
    Change([&] { full_.push_back(buffer); });
  }
  // Reader: nothing more will come.
  void EndInput() {
    Change([&] { input_ended_ = true; });
  }

  // Writer: the next full buffer; nothing once the input has ended and every buffer was taken.
  std::optional<FullBuffer> TakeFull() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !full_.empty() || input_ended_; });
    if (full_.empty()) return std::nullopt;
    const FullBuffer buffer = full_.front();
    full_.pop_front();
    return buffer;
  }
  void PutFree(std::size_t index) {
    Change([&] { free_.push_back(index); });
  }
  // Writer: it takes nothing more, so the reader must not wait for a free buffer.
  void StopWriting() {
    Change([&] { writer_stopped_ = true; });
  }

 private:
  template <class Update>
  void Change(Update update) {
    {
      std::lock_guard lock(mutex_);
      update();
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::size_t> free_;
  std::deque<FullBuffer> full_;
  bool input_ended_ = false;
  bool writer_stopped_ = false;
};

// A failure and the place in the content where it happened.
struct PlacedError {
  Error error;
  std::size_t sequence = 0;
};

}  // namespace

ContentPipeline::ContentPipeline(std::size_t buffer_size, std::size_t buffer_count)
    : buffer_size_(buffer_size), buffer_count_(buffer_count) {}

std::span<std::byte> ContentPipeline::Buffer(std::size_t index) const {
  return {memory_.get() + index * buffer_size_, buffer_size_};
}

CopyOutcome ContentPipeline::Copy(FileContent& content, int fd, protocol::SHA256& sha) {
  if (!memory_) memory_ = std::make_unique_for_overwrite<std::byte[]>(buffer_size_ * buffer_count_);
  if (static_cast<std::uint64_t>(content.Left()) <= buffer_size_ || buffer_count_ < 2) {
    return CopyContent(content, fd, Buffer(0), sha);
  }
  return CopyOnTwoThreads(content, fd, sha);
}

CopyOutcome ContentPipeline::CopyOnTwoThreads(FileContent& content, int fd, protocol::SHA256& sha) {
  Handoff handoff(buffer_count_);
  CopyOutcome out;
  std::optional<PlacedError> read_error;
  std::optional<PlacedError> write_error;
  {
    // Only the writer touches `out.written`, `write_error`, `sha` and `fd` until it is joined.
    std::jthread writer;
    try {
      writer = std::jthread([&] {
        std::int64_t started = 0;  // content already handed to the disk
        while (auto full = handoff.TakeFull()) {
          auto w = HashAndWrite(Buffer(full->index).first(full->size), fd, sha, out.written);
          if (out.written - started >= kWritebackStep) {
            // Only starts the writing; a file system that cannot is no worse off than before.
            ::sync_file_range(fd, started, out.written - started, SYNC_FILE_RANGE_WRITE);
            started = out.written;
          }
          if (!w) {
            write_error = PlacedError{std::move(w.error()), full->sequence};
            handoff.StopWriting();
            return;
          }
          handoff.PutFree(full->index);
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had (the process is at its limit): the copy still works on this one.
      return CopyContent(content, fd, Buffer(0), sha);
    }
    for (std::size_t sequence = 0; !content.AtEnd(); ++sequence) {
      const auto index = handoff.TakeFree();
      if (!index) break;
      Filled filled = FillFrom(content, Buffer(*index));
      // What arrived before a stream failure is still written, as on one thread.
      handoff.PutFull({*index, filled.size, sequence});
      if (filled.error) {
        read_error = PlacedError{std::move(*filled.error), sequence};
        break;
      }
    }
    handoff.EndInput();
  }
  // On one thread a buffer is read before it is written, so within one buffer the stream's
  // failure comes first.
  if (write_error && (!read_error || write_error->sequence < read_error->sequence)) {
    out.error = std::move(write_error->error);
  } else if (read_error) {
    out.error = std::move(read_error->error);
  }
  return out;
}

}  // namespace velmora::syncengine
