// Wakes a thread that waits in poll: the waiting side polls the waker's descriptor beside its
// own, and any other thread calls Wake().
//
// Closing a descriptor under a blocked call neither reliably interrupts it nor is safe, since
// the number may be reused at once; the waker stands in for that. Once woken it stays readable,
// so every later wait returns at once too, which is what "closed" and "stopping" mean to the
// callers.
#pragma once

#include "base/error.h"
#include "base/unique_fd.h"

namespace velmora {

class Waker {
 public:
  static Result<Waker> Create();

  // A waker without a descriptor: waits never see it woken, and poll ignores its -1.
  Waker() = default;

  // Safe from any thread and inside a signal handler (a single write to an eventfd that never
  // blocks).
  void Wake() const;

  // The descriptor to poll for POLLIN, -1 for a waker without one.
  int Fd() const { return fd_.Get(); }
  explicit operator bool() const { return static_cast<bool>(fd_); }

 private:
  explicit Waker(UniqueFd fd) : fd_(std::move(fd)) {}

  UniqueFd fd_;
};

enum class Readiness {
  ready,    // `fd` reported one of the events (or an error or hang-up)
  woken,    // the waker was woken; it wins over `ready`
  nothing,  // the time ran out, or a signal interrupted the wait: look again
};

// Waits up to `timeout_ms` (negative: without limit) until `fd` reports one of `events` or
// `waker` is woken. Fails only when poll itself fails for another reason than a signal.
Result<Readiness> PollReady(int fd, short events, int timeout_ms, const Waker& waker = Waker());

}  // namespace velmora
