/*
 * Collects one attempt's facts in a record that the destructor hands to the history writer, with
 * whatever outcome was set last.
 */
#include "session/attempt_record.h"

#include <fmt/format.h>

#include <utility>

namespace velmora::session {
namespace {

std::int64_t UnixMs(std::chrono::system_clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

}  // namespace

AttemptRecord::AttemptRecord(history::HistoryWriter* writer, std::string remote_address,
                             std::string transport)
    : writer_(writer) {
  record_.started_unix_ms = UnixMs(std::chrono::system_clock::now());
  record_.remote_address = std::move(remote_address);
  record_.transport = std::move(transport);
}

AttemptRecord::~AttemptRecord() {
  // Without an earlier call that sets an outcome, the record is dropped here.
  if (writer_ == nullptr || record_.outcome.empty()) return;
  record_.ended_unix_ms = UnixMs(std::chrono::system_clock::now());
  // The steady clock keeps the duration right even if the system clock is adjusted during the
  // attempt.
  record_.duration_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  writer_->Record(std::move(record_));
}

void AttemptRecord::FileFailed(std::string_view rel_path, std::string_view error) {
  // Counting goes on past the cap on texts: seven failures give a count of 7 and five texts.
  ++record_.files_failed;
  if (record_.first_failures.size() < kFailureTextsKept) {
    record_.first_failures.push_back(fmt::format("{}: {}", rel_path, error));
  }
}

void AttemptRecord::Outcome(std::string_view outcome, std::string_view reason) {
  record_.outcome = outcome;
  record_.reason = reason;
}

}  // namespace velmora::session
