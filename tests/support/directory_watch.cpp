/*
 * Turns inotify's stream of events into a wait for one name. The watch is set up in Start(), so
 * the kernel queues events from then on and WaitFor() can find those that came before it was
 * called.
 */
#include "support/directory_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace velmora::testing {

Result<DirectoryWatch> DirectoryWatch::Start(const std::filesystem::path& dir, std::uint32_t mask) {
  UniqueFd fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!fd) return FailErrno();
  if (::inotify_add_watch(fd.Get(), dir.c_str(), mask) < 0) return FailErrno();
  return DirectoryWatch(std::move(fd));
}

bool DirectoryWatch::WaitFor(std::string_view name, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  alignas(inotify_event) std::array<char, 4096> buf;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_.Get(), POLLIN, 0};
    // A time-out or an interrupted poll goes back to the deadline check.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::read(fd_.Get(), buf.data(), buf.size());
    for (ssize_t at = 0; at < n;) {
      inotify_event event;
      std::memcpy(&event, buf.data() + at, sizeof event);
      const char* event_name = buf.data() + at + sizeof event;
      // The name is padded with NULs that `len` counts, so the comparison stops at the first one,
      // while the step to the next event uses the full `len`.
      if (event.len > 0 && name == std::string_view(event_name)) return true;
      at += static_cast<ssize_t>(sizeof event + event.len);
    }
  }
}

}  // namespace velmora::testing
