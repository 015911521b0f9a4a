// The host's history: one record per session attempt that reached the hello, as JSON lines in
// a file beside the configuration ("host-history.jsonl"), rotated at a size with one old file
// kept ("host-history.jsonl.1"). Never holds a password or a proof.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmora::history {

// How an attempt ended.
inline constexpr std::string_view kSummarySent = "summary sent";
inline constexpr std::string_view kEndedEarly = "ended early";
inline constexpr std::string_view kRefused = "refused";

struct SessionRecord {
  std::int64_t started_unix_ms = 0;
  std::int64_t ended_unix_ms = 0;
  std::string folder_key;   // as the hello named it ("" when it named none)
  std::string folder_name;  // only once admitted
  std::string client_name;
  std::string transport;  // "Direct" or "Relay"
  std::string remote_address;
  std::string outcome;  // one of the three above
  std::string reason;   // why it ended early or was refused ("busy", "unknown key", ...)
  std::int64_t files_received = 0;
  std::int64_t files_deleted = 0;
  std::int64_t files_failed = 0;
  std::vector<std::string> first_failures;  // the first few failure texts
  std::int64_t bytes = 0;
  double duration_seconds = 0;
};

// The history file that belongs to the configuration file `config_path`.
std::filesystem::path HistoryPathFor(const std::filesystem::path& config_path);
// Where the history file's older records go when it rotates: the same name with ".1".
std::filesystem::path RotatedPathFor(const std::filesystem::path& history_path);

// The newest `limit` records (all with 0), oldest first, of the folder `folder_key` (every
// folder when empty; keys compare as sync keys do), from the rotated file and the current one.
// A missing file is an empty history; a line that does not decode is skipped.
Result<std::vector<SessionRecord>> ReadHistory(const std::filesystem::path& history_path,
                                               std::string_view folder_key, std::size_t limit);

}  // namespace velmora::history
