// Turns the interrupt, termination and hang-up signals into a call on an ordinary thread.
//
// The signal handlers only wake a waker (a write to an eventfd, all that is safe inside a handler);
// a thread of the waiter reads it and runs the shutdown work, where locks and I/O are allowed. Real
// handlers, rather than signals blocked everywhere and taken with sigwait, because libraries start
// threads of their own with whatever signal mask they like: a signal landing on such a thread must
// still reach the waiter instead of killing the process before it has said goodbye.
#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/waker.h"

namespace velmora::host {

class SignalWaiter {
 public:
  // Installs handlers for SIGINT, SIGTERM and SIGHUP (SIGHUP only when it is not ignored at this
  // moment) and starts the thread that runs `on_signal` once, after the first of them arrives.
  // Only one waiter may exist at a time.
  static Result<std::unique_ptr<SignalWaiter>> Start(std::function<void()> on_signal);

  // Restores the default actions of the signals it handled and ends the thread (without running
  // `on_signal` when no signal came).
  ~SignalWaiter();
  SignalWaiter(const SignalWaiter&) = delete;
  SignalWaiter& operator=(const SignalWaiter&) = delete;

 private:
  SignalWaiter(Waker signal, Waker wake);

  const Waker signal_;  // woken by the handlers
  const Waker wake_;    // woken by the destructor
  std::vector<int> handled_;
  std::jthread thread_;
};

}  // namespace velmora::host
