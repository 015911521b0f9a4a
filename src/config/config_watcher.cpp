#include "config/config_watcher.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/fd_io.h"
#include "config/config_path.h"

namespace velmora::config {
namespace {

// A write in place ends with a close, a replacement with a rename onto the name. Creation alone
// is left out: the content follows with the close.
constexpr std::uint32_t kWatchedEvents = IN_CLOSE_WRITE | IN_MOVED_TO;

// Reads every queued event; true when one of them names `file_name`. False also when the
// descriptor fails, which ends nothing: the next poll tells.
bool DrainNamesFile(int inotify_fd, const std::string& file_name) {
  alignas(inotify_event) std::array<char, 16 * 1024> buffer;
  bool named = false;
  for (;;) {
    const ssize_t n =
        RetryOnEintr([&] { return ::read(inotify_fd, buffer.data(), buffer.size()); });
    if (n <= 0) return named;
    for (ssize_t offset = 0; offset < n;) {
      inotify_event event;
      std::memcpy(&event, buffer.data() + offset, sizeof event);
      const char* name = buffer.data() + offset + sizeof event;
      if (event.len > 0 && file_name == name) named = true;
      offset += static_cast<ssize_t>(sizeof event + event.len);
    }
  }
}

void Watch(std::stop_token stop, int inotify_fd, const Waker& wake, const std::string& file_name,
           const std::function<void()>& on_change) {
  const std::stop_callback wake_on_stop(stop, [&wake] { wake.Wake(); });
  // The file may have changed between its first reading and the start of the watch.
  on_change();
  for (;;) {
    const auto ready = PollReady(inotify_fd, POLLIN, -1, wake);
    if (!ready || *ready == Readiness::woken) return;
    if (*ready == Readiness::ready && DrainNamesFile(inotify_fd, file_name)) on_change();
  }
}

}  // namespace

Result<ConfigFileWatcher> ConfigFileWatcher::Start(const std::filesystem::path& path,
                                                   std::function<void()> on_change) {
  const std::filesystem::path file = ConfigPathOrDefault(path);
  const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : ".";
  UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify) return FailWrap(Error::FromErrno(errno), "could not watch host config");
  if (::inotify_add_watch(inotify.Get(), dir.c_str(), kWatchedEvents) < 0) {
    return FailWrap(Error::FromErrno(errno), "could not watch host config in {}", dir.string());
  }
  auto created = Waker::Create();
  if (!created) return FailWrap(std::move(created.error()), "could not watch host config");
  auto wake = std::make_unique<Waker>(std::move(*created));
  std::jthread thread([inotify_fd = inotify.Get(), waker = wake.get(),
                       file_name = file.filename().string(),
                       on_change = std::move(on_change)](std::stop_token stop) {
    Watch(stop, inotify_fd, *waker, file_name, on_change);
  });
  return ConfigFileWatcher(std::move(inotify), std::move(wake), std::move(thread));
}

}  // namespace velmora::config
