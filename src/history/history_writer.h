// Appends session records to the history file on a thread of its own, so that a session only
// queues its record and never waits for the disk.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <thread>

#include "base/error.h"
#include "history/history.h"

namespace velmora::history {

// The history file is rotated before a record would take it past this size: a year of a few
// sessions a day fits, and reading it all for the window stays quick.
inline constexpr std::uintmax_t kRotateAtBytes = 1024 * 1024;

// Appends one record as a line of `path`, first moving the file to RotatedPathFor(path)
// (replacing the older one) when the line would take it past `rotate_at` bytes. The file is
// made readable by its owner only: it names clients and their addresses.
Result<void> AppendRecord(const std::filesystem::path& path, const SessionRecord& record,
                          std::uintmax_t rotate_at = kRotateAtBytes);

class HistoryWriter {
 public:
  explicit HistoryWriter(std::filesystem::path path, std::uintmax_t rotate_at = kRotateAtBytes);
  // Writes what is still queued, then joins the thread.
  ~HistoryWriter();
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  // Queues the record and returns at once; from any thread.
  void Record(SessionRecord record);

  // Returns once every record queued before the call has been written (or failed). For tests
  // and for readers in the same process that must see what was recorded.
  void WaitUntilWritten();

 private:
  void Run(const std::stop_token& stop);

  const std::filesystem::path path_;
  const std::uintmax_t rotate_at_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable_any written_;
  std::deque<SessionRecord> queue_;
  std::uint64_t queued_ = 0;   // records ever queued
  std::uint64_t handled_ = 0;  // records ever written or failed
  std::jthread thread_;        // last: it starts once everything above exists
};

}  // namespace velmora::history
