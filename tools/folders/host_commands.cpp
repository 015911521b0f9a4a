/*
 * Reports what a running host is doing and which sessions it has recorded. Both commands derive
 * the path of a separate file from the configuration path, read it, and turn the result into rows
 * that Columns lays out; history can instead print one encoded record per line. Columns pads cells
 * but escapes nothing, so text from those files passes through ShownValue or Quote on its way into
 * a row.
 */
#include "host_commands.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "base/strings.h"
#include "folder_table.h"
#include "history/history.h"
#include "history/record_json.h"
#include "local_time.h"
#include "status/progress_text.h"
#include "status/status_file.h"

namespace velmora::folders {
namespace {

// The division drops the milliseconds: 1999 becomes second 1.
std::string LocalTimeOfMs(std::int64_t unix_ms) { return FormatLocalTime(unix_ms / 1000); }

// Gives two to four rows: the session and its progress, then the rate and the current file when
// there are any. A folder name is always quoted, while a key standing in for a missing name is
// quoted only if it needs escapes.
std::vector<std::vector<std::string>> SessionRows(const status::SessionState& session) {
  const std::string folder =
      session.folder_name.empty() ? ShownValue(session.folder_key) : Quote(session.folder_name);
  std::vector<std::vector<std::string>> rows = {
      {"Session:", fmt::format("{} from {} ({}), since {}", folder,
                               ShownValue(session.client_name), ShownValue(session.transport),
                               LocalTimeOfMs(session.started_unix_ms))},
  };
  std::string progress = fmt::format(
      "{}, {} of {} files", status::SyncingText(session.bytes_done, session.bytes_total),
      session.files_done, session.files_total);
  if (session.files_to_delete > 0) progress += fmt::format(", {} to delete", session.files_to_delete);
  rows.push_back({"  Progress:", progress});
  if (session.bytes_per_second > 0) {
    rows.push_back({"  Rate:", fmt::format("{}/s", status::ByteCount(static_cast<std::int64_t>(
                                                      session.bytes_per_second)))});
  }
  if (!session.current_file.empty()) {
    rows.push_back({"  Current file:", ShownValue(session.current_file)});
  }
  return rows;
}

// Outcome and reason are joined before escaping, so a reason with a quote in it puts the whole
// cell in quotes, not just its second half.
std::string Outcome(const history::SessionRecord& record) {
  if (record.reason.empty()) return ShownValue(record.outcome);
  return ShownValue(fmt::format("{}: {}", record.outcome, record.reason));
}

// A refused session gets a dash instead of counts. Otherwise 3 received, 1 deleted and 2 failed
// reads "3 received, 1 deleted, 2 failed", and the last part is left out at zero.
std::string Files(const history::SessionRecord& record) {
  if (record.outcome == history::kRefused) return "-";
  std::string files =
      fmt::format("{} received, {} deleted", record.files_received, record.files_deleted);
  if (record.files_failed > 0) files += fmt::format(", {} failed", record.files_failed);
  return files;
}

}  // namespace

Result<void> ShowHostStatus(const FoldersOptions& options, const Console& console) {
  const auto status_path = status::StatusPathFor(options.config_path);
  auto running = status::ReadRunningHost(status_path);
  if (!running) return Fail(std::move(running.error()));
  // Reading can succeed and still find no host. That is reported as a failure too, so a script can
  // tell from the exit status whether a host runs.
  if (!*running) {
    return Fail("The host is not running (no host keeps {}).", Quote(status_path.string()));
  }
  // The first star opens the Result, the second the optional inside it; the reference points into
  // `running`, which must outlive it.
  const status::HostState& host = **running;
  std::vector<std::vector<std::string>> rows = {
      {"Host:", fmt::format("running since {} (process {}, version {})",
                            LocalTimeOfMs(host.started_unix_ms), host.pid,
                            ShownValue(host.version))},
      {"Port:", fmt::format("{}", host.port)},
      {"Coordination server:", ShownValue(host.coordination)},
      {"Router mapping:", ShownValue(host.router_status)},
  };
  if (host.sessions.empty()) rows.push_back({"Session:", "none"});
  for (const status::SessionState& session : host.sessions) {
    for (auto& row : SessionRows(session)) rows.push_back(std::move(row));
  }
  fmt::print(console.out, "{}", Columns(rows));
  return {};
}

Result<void> ShowHistory(const FoldersOptions& options, const Console& console) {
  // The key is optional here, and front() on an empty vector is undefined, hence the check.
  const std::string key = options.operands.empty() ? std::string() : options.operands.front();
  const auto limit = static_cast<std::size_t>(options.limit.value_or(kDefaultHistoryLimit));
  auto records =
      history::ReadHistory(history::HistoryPathFor(options.config_path), key, limit);
  if (!records) return Fail(std::move(records.error()));
  // Handled before the empty case, so that no records means no output at all rather than a
  // sentence a JSON reader would choke on.
  if (options.json) {
    for (const auto& record : *records) fmt::print(console.out, "{}\n", history::EncodeRecord(record));
    return {};
  }
  if (records->empty()) {
    fmt::print(console.out, "No sessions recorded.\n");
    return {};
  }
  // Ten headings; each row below must fill its cells in this same order, because Columns matches
  // them by position alone.
  std::vector<std::vector<std::string>> rows = {{"Started", "Folder", "Client", "Via", "Address",
                                                 "Outcome", "Files", "Bytes", "Duration",
                                                 "First failure"}};
  for (const history::SessionRecord& record : *records) {
    // Falls back from name to key, and the row shows a dash when both are empty.
    const std::string& folder = record.folder_name.empty() ? record.folder_key : record.folder_name;
    rows.push_back({LocalTimeOfMs(record.started_unix_ms), folder.empty() ? "-" : ShownValue(folder),
                    record.client_name.empty() ? "-" : ShownValue(record.client_name),
                    ShownValue(record.transport), ShownValue(record.remote_address),
                    Outcome(record), Files(record), status::ByteCount(record.bytes),
                    fmt::format("{:.1f} s", record.duration_seconds),
                    record.first_failures.empty() ? "" : ShownValue(record.first_failures.front())});
  }
  fmt::print(console.out, "{}", Columns(rows));
  return {};
}

}  // namespace velmora::folders
