#include "host/signal_waiter.h"

#include <poll.h>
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

extern "C" void OnSignal(int) {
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
  // SA_ONSTACK: the signal may land on a thread of the WebRTC stack's runtime, whose small
  // stacks leave room only on the alternate signal stack that runtime sets up.
  action.sa_flags = SA_RESTART | SA_ONSTACK;
  ::sigaction(sig, &action, nullptr);
}

// True when a signal arrived, false when the destructor woke the thread.
bool WaitForSignal(const Waker& signal, const Waker& wake) {
  for (;;) {
    const auto readiness = PollReady(signal.Fd(), POLLIN, -1, wake);
    if (!readiness || *readiness == Readiness::woken) return false;
    if (*readiness == Readiness::ready) return true;
  }
}

}  // namespace

Result<std::unique_ptr<SignalWaiter>> SignalWaiter::Start(std::function<void()> on_signal) {
  auto signal = Waker::Create();
  if (!signal) return Fail(signal.error());
  auto wake = Waker::Create();
  if (!wake) return Fail(wake.error());
  int expected = -1;
  if (!g_signal_fd.compare_exchange_strong(expected, signal->Fd())) {
    return Fail("a signal waiter is already running");
  }
  std::unique_ptr<SignalWaiter> waiter(new SignalWaiter(std::move(*signal), std::move(*wake)));
  for (int sig : kSignals) {
    if (IgnoredByOperator(sig)) continue;
    SetHandler(sig, OnSignal);
    waiter->handled_.push_back(sig);
  }
  waiter->thread_ = std::jthread([self = waiter.get(), on_signal = std::move(on_signal)] {
    if (WaitForSignal(self->signal_, self->wake_)) on_signal();
  });
  return waiter;
}

SignalWaiter::SignalWaiter(Waker signal, Waker wake)
    : signal_(std::move(signal)), wake_(std::move(wake)) {}

SignalWaiter::~SignalWaiter() {
  for (int sig : handled_) SetHandler(sig, SIG_DFL);
  g_signal_fd.store(-1);
  wake_.Wake();
  if (thread_.joinable()) thread_.join();
}

}  // namespace velmora::host
