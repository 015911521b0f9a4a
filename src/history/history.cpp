#include "history/history.h"

#include <cerrno>
#include <deque>
#include <fstream>

#include "base/strings.h"
#include "history/record_json.h"

namespace velmora::history {
namespace {

// Sync keys are compared as the configuration compares them: without surrounding white space
// and without regard to case.
std::string NormalizedKey(std::string_view key) { return ToUpperUnicode(TrimSpace(key)); }

// Appends the matching records of one file to `kept`, dropping the oldest beyond `limit`.
void ReadFile(const std::filesystem::path& path, const std::string& wanted_key,
              std::size_t limit, std::deque<SessionRecord>& kept) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    auto record = DecodeRecord(line);
    if (!record) continue;  // a line cut short by a crash, or written by hand
    if (!wanted_key.empty() && NormalizedKey(record->folder_key) != wanted_key) continue;
    kept.push_back(std::move(*record));
    if (limit != 0 && kept.size() > limit) kept.pop_front();
  }
}

}  // namespace

std::filesystem::path HistoryPathFor(const std::filesystem::path& config_path) {
  return config_path.parent_path() / "host-history.jsonl";
}

std::filesystem::path RotatedPathFor(const std::filesystem::path& history_path) {
  auto rotated = history_path;
  rotated += ".1";
  return rotated;
}

Result<std::vector<SessionRecord>> ReadHistory(const std::filesystem::path& history_path,
                                               std::string_view folder_key, std::size_t limit) {
  const std::string wanted_key = NormalizedKey(folder_key);
  std::deque<SessionRecord> kept;
  // A missing file reads as empty; one that exists but cannot be opened is an error.
  for (const auto& path : {RotatedPathFor(history_path), history_path}) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) continue;
    if (std::ifstream probe(path); !probe) {
      return FailWrap(Error::FromErrno(errno), "could not read the history file {}",
                      path.string());
    }
    ReadFile(path, wanted_key, limit, kept);
  }
  return std::vector<SessionRecord>(std::make_move_iterator(kept.begin()),
                                    std::make_move_iterator(kept.end()));
}

}  // namespace velmora::history
