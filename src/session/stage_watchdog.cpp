#include "session/stage_watchdog.h"

namespace velmora::session {

using transport::Clock;

struct StageWatchdog::Entry {
  explicit Entry(transport::Connection& connection) : target(&connection) {}

  transport::Connection* target;
  // The rule, under the watchdog's lock.
  std::optional<Clock::time_point> deadline;
  std::chrono::milliseconds stall_limit{0};
  bool fired = false;
  bool closing = false;  // the watchdog's thread is in target->Close() without the lock
  // When the operation under way began (its clock count), 0 when none is; written by the task
  // without the lock, since it changes at every read and write.
  std::atomic<Clock::rep> waiting_since{0};
};

StageWatchdog::StageWatchdog() : thread_([this](std::stop_token stop) { Run(std::move(stop)); }) {}

StageWatchdog::~StageWatchdog() {
  thread_.request_stop();
  thread_.join();
}

std::optional<Clock::time_point> StageWatchdog::DueTime(const Entry& entry, Clock::time_point now) {
  if (entry.fired) return std::nullopt;
  if (entry.deadline) return entry.deadline;
  if (entry.stall_limit.count() > 0) {
    const Clock::rep since = entry.waiting_since.load();
    // No operation waits now: one that starts later cannot be stalled before now + limit.
    if (since == 0) return now + entry.stall_limit;
    return Clock::time_point(Clock::duration(since)) + entry.stall_limit;
  }
  return std::nullopt;
}

void StageWatchdog::Run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    const std::uint64_t seen = rule_changes_;
    const auto now = Clock::now();
    std::optional<Clock::time_point> next;
    Entry* due = nullptr;
    for (Entry& entry : entries_) {
      const auto when = DueTime(entry, now);
      if (!when) continue;
      if (*when <= now) {
        due = &entry;
        break;
      }
      if (!next || *when < *next) next = when;
    }
    if (due != nullptr) {
      // Marked before the close, so that the task, whose read fails because of it, already
      // sees why.
      due->fired = true;
      due->closing = true;
      lock.unlock();
      // Without the lock: a close may take a moment, and other connections' rules change
      // meanwhile. The Watch waits for `closing` before it lets go of the connection.
      due->target->Close();
      lock.lock();
      due->closing = false;
      changed_.notify_all();
      continue;
    }
    const auto rule_changed = [&] { return rule_changes_ != seen; };
    if (next) {
      changed_.wait_until(lock, stop, *next, rule_changed);
    } else {
      changed_.wait(lock, stop, rule_changed);
    }
  }
}

StageWatchdog::Watch::Watch(StageWatchdog& watchdog, transport::Connection& target)
    : watchdog_(watchdog), entry_([&]() -> Entry& {
        std::lock_guard lock(watchdog.mutex_);
        return watchdog.entries_.emplace_back(target);
      }()) {}

StageWatchdog::Watch::~Watch() {
  std::unique_lock lock(watchdog_.mutex_);
  watchdog_.changed_.wait(lock, [this] { return !entry_.closing; });
  watchdog_.entries_.remove_if([this](const Entry& entry) { return &entry == &entry_; });
}

void StageWatchdog::Watch::CloseAt(std::optional<Clock::time_point> deadline) {
  {
    std::lock_guard lock(watchdog_.mutex_);
    entry_.deadline = deadline;
    entry_.stall_limit = std::chrono::milliseconds(0);
    ++watchdog_.rule_changes_;
  }
  watchdog_.changed_.notify_all();
}

void StageWatchdog::Watch::CloseWhenStalled(std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(watchdog_.mutex_);
    entry_.deadline.reset();
    entry_.stall_limit = limit;
    ++watchdog_.rule_changes_;
  }
  watchdog_.changed_.notify_all();
}

void StageWatchdog::Watch::OperationStarted() {
  entry_.waiting_since.store(Clock::now().time_since_epoch().count());
}

void StageWatchdog::Watch::OperationEnded() {
  entry_.waiting_since.store(0);
}

bool StageWatchdog::Watch::Fired() const {
  std::lock_guard lock(watchdog_.mutex_);
  return entry_.fired;
}

}  // namespace velmora::session
