#include "host/signal_waiter.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>

namespace velmora::host {
namespace {

// Interrupt and termination, and the hang-up a terminal sends when its window closes or the user
// logs off: each ends the host, and each must first let it say goodbye.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> g_signal_fd{-1};

extern "C" void onSignal(int) {
  const int saved_errno = errno;
  const std::uint64_t one = 1;
  const int fd = g_signal_fd.load();
  if (fd >= 0) (void)!::write(fd, &one, sizeof one);
  errno = saved_errno;
}

// A hang-up that was ignored when the host started was ignored on purpose (nohup): the
// operator wants the host to outlive its terminal, so that signal is left as it is.
bool IgnoredByOperator(int sig) {
  struct sigaction current {};
  return sig == SIGHUP && ::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void SetHandler(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(sig, &action, nullptr);
}

// True when a signal arrived, false when the destructor woke the thread.
bool waitForSignal(int signal_fd, int wake_fd) {
  for (;;) {
    pollfd fds[2] = {{signal_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

}  // namespace

Result<std::unique_ptr<SignalWaiter>> SignalWaiter::Start(std::function<void()> on_signal) {
  const int signal_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (signal_fd < 0) return failErrno();
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC);
  if (wake_fd < 0) {
    const int err = errno;
    ::close(signal_fd);
    return fail(Error::fromErrno(err));
  }
  int expected = -1;
  if (!g_signal_fd.compare_exchange_strong(expected, signal_fd)) {
    ::close(signal_fd);
    ::close(wake_fd);
    return fail("a signal waiter is already running");
  }
  std::unique_ptr<SignalWaiter> waiter(new SignalWaiter(signal_fd, wake_fd));
  for (int sig : kSignals) {
    if (IgnoredByOperator(sig)) continue;
    SetHandler(sig, onSignal);
    waiter->handled_.push_back(sig);
  }
  waiter->thread_ = std::jthread([signal_fd, wake_fd, on_signal = std::move(on_signal)] {
    if (waitForSignal(signal_fd, wake_fd)) on_signal();
  });
  return waiter;
}

SignalWaiter::SignalWaiter(int signal_fd, int wake_fd) : signal_fd_(signal_fd), wake_fd_(wake_fd) {}

SignalWaiter::~SignalWaiter() {
  for (int sig : handled_) SetHandler(sig, SIG_DFL);
  g_signal_fd.store(-1);
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  ::close(signal_fd_);
  ::close(wake_fd_);
}

}  // namespace velmora::host
