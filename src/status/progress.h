// What a running session has done so far, for the window's folder list and the terminal.
//
// The session's thread is the only writer and updates plain atomics (no lock, no allocation per
// buffer); any other thread reads a snapshot. The current file's path is the one text that
// changes during the transfer: it is set once per file, under a small lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace velmora::status {

// A copy of a session's progress at one moment.
struct ProgressSnapshot {
  std::string folder_key;
  std::string folder_name;
  std::string client_name;
  std::string transport;  // "Direct" or "Relay", as the banner labels it
  std::string current_file;
  std::int64_t files_done = 0;
  std::int64_t files_total = 0;  // files the plan asked for
  std::int64_t bytes_done = 0;
  std::int64_t bytes_total = 0;  // their bytes
  std::int64_t files_to_delete = 0;
  std::chrono::system_clock::time_point started{};
  double bytes_per_second = 0;  // since the plan, 0 until a byte has arrived
};

class SessionProgress {
 public:
  SessionProgress(std::string folder_key, std::string folder_name, std::string client_name,
                  std::string transport);

  // The session's own calls, from its thread.
  void Planned(std::int64_t files, std::int64_t bytes, std::int64_t files_to_delete);
  void FileStarted(std::string_view rel_path);
  void BytesArrived(std::int64_t count);
  void FileDone();

  // From any thread.
  ProgressSnapshot Snapshot() const;

 private:
  const std::string folder_key_;
  const std::string folder_name_;
  const std::string client_name_;
  const std::string transport_;
  const std::chrono::system_clock::time_point started_ = std::chrono::system_clock::now();
  std::atomic<std::int64_t> planned_at_ns_{0};  // steady clock, 0 before the plan
  std::atomic<std::int64_t> files_done_{0};
  std::atomic<std::int64_t> files_total_{0};
  std::atomic<std::int64_t> bytes_done_{0};
  std::atomic<std::int64_t> bytes_total_{0};
  std::atomic<std::int64_t> files_to_delete_{0};
  mutable std::mutex current_mutex_;
  std::string current_file_;
};

}  // namespace velmora::status
