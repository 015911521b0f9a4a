#include "file_digest.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/fd_io.h"
#include "protocol/digest.h"

namespace velmora::send {
namespace {

// One of the two buffers the threads take turns with. The reader fills it while `read` is
// empty; the hasher takes it once `read` holds what the read gave (a count, 0 at the end of the
// file, or the failure), and empties `read` to give it back.
struct Slot {
  std::vector<std::byte> bytes;
  std::optional<Result<std::size_t>> read;
};

}  // namespace

Result<std::string> DigestFile(int fd, std::uint64_t size, std::size_t buffer_size) {
  std::array<Slot, 2> slots;
  for (Slot& slot : slots) slot.bytes.resize(buffer_size);
  std::mutex mutex;
  std::condition_variable_any changed;

  // Ends after the read that gives 0 or fails, so the hasher, which stops at either, never leaves
  // it waiting; the stop request only matters if the hasher could not go on for another reason.
  std::jthread reader([&](std::stop_token stop) {
    std::uint64_t left = size;
    for (std::size_t turn = 0;; turn ^= 1) {
      Slot& slot = slots[turn];
      {
        std::unique_lock lock(mutex);
        if (!changed.wait(lock, stop, [&] { return !slot.read; })) return;
      }
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer_size));
      Result<std::size_t> n = want == 0 ? 0 : ReadFull(fd, std::span(slot.bytes).first(want));
      const bool last = !n || *n == 0;
      if (n) left -= *n;
      {
        const std::lock_guard lock(mutex);
        slot.read = std::move(n);
      }
      changed.notify_all();
      if (last) return;
    }
  });

  protocol::SHA256 sha;
  for (std::size_t turn = 0;; turn ^= 1) {
    Slot& slot = slots[turn];
    std::size_t count = 0;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return slot.read.has_value(); });
      if (!*slot.read) return Fail(slot.read->error());
      count = **slot.read;
    }
    if (count == 0) break;
    sha.Update(std::span(slot.bytes).first(count));
    {
      const std::lock_guard lock(mutex);
      slot.read.reset();
    }
    changed.notify_all();
  }
  return sha.FinishHex();
}

}  // namespace velmora::send
