#include "status/progress.h"

#include <utility>

namespace velmora::status {
namespace {

std::int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

SessionProgress::SessionProgress(std::string folder_key, std::string folder_name,
                                 std::string client_name, std::string transport)
    : folder_key_(std::move(folder_key)),
      folder_name_(std::move(folder_name)),
      client_name_(std::move(client_name)),
      transport_(std::move(transport)) {}

void SessionProgress::Planned(std::int64_t files, std::int64_t bytes,
                              std::int64_t files_to_delete) {
  files_total_.store(files, std::memory_order_relaxed);
  bytes_total_.store(bytes, std::memory_order_relaxed);
  files_to_delete_.store(files_to_delete, std::memory_order_relaxed);
  // Zero means "not planned yet", so a clock that happens to read zero still counts as planned.
  const std::int64_t now = SteadyNowNs();
  planned_at_ns_.store(now == 0 ? 1 : now, std::memory_order_relaxed);
}

void SessionProgress::FileStarted(std::string_view rel_path) {
  std::lock_guard lock(current_mutex_);
  current_file_.assign(rel_path);
}

void SessionProgress::BytesArrived(std::int64_t count) {
  // Called for every buffer of content: one relaxed add, no lock. Readers only need each
  // counter to be a value it really had, not the counters to agree with each other.
  bytes_done_.fetch_add(count, std::memory_order_relaxed);
}

void SessionProgress::FileDone() { files_done_.fetch_add(1, std::memory_order_relaxed); }

ProgressSnapshot SessionProgress::Snapshot() const {
  ProgressSnapshot snapshot;
  snapshot.folder_key = folder_key_;
  snapshot.folder_name = folder_name_;
  snapshot.client_name = client_name_;
  snapshot.transport = transport_;
  {
    std::lock_guard lock(current_mutex_);
    snapshot.current_file = current_file_;
  }
  snapshot.files_done = files_done_.load(std::memory_order_relaxed);
  snapshot.files_total = files_total_.load(std::memory_order_relaxed);
  snapshot.bytes_done = bytes_done_.load(std::memory_order_relaxed);
  snapshot.bytes_total = bytes_total_.load(std::memory_order_relaxed);
  snapshot.files_to_delete = files_to_delete_.load(std::memory_order_relaxed);
  snapshot.started = started_;
  const std::int64_t planned_at = planned_at_ns_.load(std::memory_order_relaxed);
  if (planned_at != 0 && snapshot.bytes_done > 0) {
    const double seconds = static_cast<double>(SteadyNowNs() - planned_at) / 1e9;
    if (seconds > 0) snapshot.bytes_per_second = static_cast<double>(snapshot.bytes_done) / seconds;
  }
  return snapshot;
}

}  // namespace velmora::status
