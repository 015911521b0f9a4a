// Time limits enforced above the transport: one thread for the whole process that closes a
// connection once the rule of its current stage says so.
//
// A socket's own deadlines hold only for the transports that have them; a data channel's do
// nothing, so a limit set there would leave a trickling peer holding the session lock for as
// long as the path stays up. Closing works on every transport: the task waiting on the
// connection fails its read or write and ends the stage. The watchdog knows nothing of stages;
// ConnectionStages says what the rule is at each moment.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "transport/connection.h"

namespace velmora::session {

class StageWatchdog {
 public:
  // Starts the watchdog's thread.
  StageWatchdog();
  // Stops and joins the thread; every Watch must have ended before.
  ~StageWatchdog();
  StageWatchdog(const StageWatchdog&) = delete;
  StageWatchdog& operator=(const StageWatchdog&) = delete;

  class Watch;

 private:
  struct Entry;
  void Run(std::stop_token stop);
  // When `entry` must be looked at next, or nothing while it has no rule.
  static std::optional<transport::Clock::time_point> DueTime(const Entry& entry,
                                                             transport::Clock::time_point now);

  std::mutex mutex_;
  std::condition_variable_any changed_;  // a rule changed, or a close has ended
  std::uint64_t rule_changes_ = 0;       // counts the changes, so that the thread sees each
  std::list<Entry> entries_;             // stable addresses: each Watch keeps its own
  std::jthread thread_;                  // last: started once everything above exists
};

// The limits of one connection, from construction to destruction. Owned by the task that serves
// the connection, which outlives it. One rule holds at a time; setting one replaces the last.
class StageWatchdog::Watch {
 public:
  Watch(StageWatchdog& watchdog, transport::Connection& target);
  // Ends the watch. Should the watchdog be closing the connection at this moment, waits until
  // it has, so that the connection may be destroyed right after.
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // The connection is closed at `deadline`; nothing: no limit.
  void CloseAt(std::optional<transport::Clock::time_point> deadline);
  // The connection is closed once one read or write on it has waited for `limit` without
  // returning, however long the stage lasts in all.
  void CloseWhenStalled(std::chrono::milliseconds limit);

  // Each read and write on the connection between these two, for CloseWhenStalled. One
  // operation at a time, from the task that owns the watch.
  void OperationStarted();
  void OperationEnded();

  // True once the watchdog has closed (or is closing) the connection.
  bool Fired() const;

 private:
  StageWatchdog& watchdog_;
  Entry& entry_;
};

}  // namespace velmora::session
