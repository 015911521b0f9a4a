// What one session attempt leaves in the host's history: the record is filled in as the session
// goes and queued on the history writer when the attempt is over, so the session never waits
// for the disk.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "history/history.h"
#include "history/history_writer.h"

namespace velmora::session {

// At most this many failure texts go into a record: enough to see what went wrong, while a
// folder whose every file fails does not make one record the size of the folder.
inline constexpr std::size_t kFailureTextsKept = 5;

// Reasons a record gives for a refusal or an early end.
inline constexpr std::string_view kReasonBusy = "busy";
inline constexpr std::string_view kReasonVersionMismatch = "protocol version mismatch";
inline constexpr std::string_view kReasonUnknownKey = "unknown key";
inline constexpr std::string_view kReasonWrongProof = "wrong password proof";
inline constexpr std::string_view kReasonNoManifest = "no manifest";
inline constexpr std::string_view kReasonConnectionLost = "connection lost";
inline constexpr std::string_view kReasonUnexpectedFrame = "unexpected frame";

class AttemptRecord {
 public:
  // `writer` may be null (nothing is recorded). The attempt starts now.
  AttemptRecord(history::HistoryWriter* writer, std::string remote_address,
                std::string transport);
  // Queues the record, stamped with its end, unless nothing was decided about it (its hello
  // never arrived).
  ~AttemptRecord();
  AttemptRecord(const AttemptRecord&) = delete;
  AttemptRecord& operator=(const AttemptRecord&) = delete;

  history::SessionRecord& Record() { return record_; }

  void Refused(std::string_view reason) { Outcome(history::kRefused, reason); }
  void EndedEarly(std::string_view reason) { Outcome(history::kEndedEarly, reason); }
  void SummarySent(std::string_view problem = {}) { Outcome(history::kSummarySent, problem); }
  // Counts a file that could not be received, keeping the first few texts.
  void FileFailed(std::string_view rel_path, std::string_view error);

 private:
  void Outcome(std::string_view outcome, std::string_view reason);

  history::HistoryWriter* writer_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  history::SessionRecord record_;
};

}  // namespace velmora::session
