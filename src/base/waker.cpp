/*
 * Builds a wake-up signal on an eventfd and polls it beside a caller's descriptor. Nothing here
 * reads the eventfd, so its counter stays above zero after the first wake.
 */
#include "base/waker.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace velmora {

Result<Waker> Waker::Create() {
  // Non-blocking, so that waking can never block, not even inside a signal handler.
  UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!fd) return FailErrno();
  return Waker(std::move(fd));
}

void Waker::Wake() const {
  if (!fd_) return;
  // An eventfd takes exactly 8 bytes per write and adds them to its counter.
  const std::uint64_t one = 1;
  (void)!::write(fd_.Get(), &one, sizeof one);
}

Result<Readiness> PollReady(int fd, short events, int timeout_ms, const Waker& waker) {
  pollfd fds[2] = {{fd, events, 0}, {waker.Fd(), POLLIN, 0}};
  if (::poll(fds, 2, timeout_ms) < 0) {
    if (errno == EINTR) return Readiness::nothing;
    return FailErrno();
  }
  if (fds[1].revents != 0) return Readiness::woken;
  if (fds[0].revents != 0) return Readiness::ready;
  return Readiness::nothing;
}

}  // namespace velmora
