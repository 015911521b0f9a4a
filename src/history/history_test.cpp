/*
 * Drives the history through real files: records go in through AppendRecord, a HistoryWriter or
 * hand-written JSON lines and come back through ReadHistory, so encoding, rotation, order and
 * filtering are checked as one path. Tests that touch the disk work in a directory of their own,
 * removed afterwards, so they share no state. Small helpers build records with fixed times and
 * boil results down to their keys for comparison.
 */
#include "history/history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "history/history_writer.h"

namespace velmora::history {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Owns a fresh directory for the length of one test. It cannot be copied, since two owners would
// both remove the same tree.
class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp replaces the six X's in place, so it needs this writable string, which holds the
    // real name only afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-history-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The times, client and address are fixed, so records whose key, outcome and reason have the same
// lengths encode to lines of the same size; the rotation test counts on that.
SessionRecord Attempt(std::string key, std::string outcome, std::string reason = "") {
  SessionRecord record;
  record.started_unix_ms = 1'700'000'000'000;
  record.ended_unix_ms = record.started_unix_ms + 1500;
  record.folder_key = std::move(key);
  record.client_name = "laptop";
  record.transport = "Direct";
  record.remote_address = "192.0.2.7:50000";
  record.outcome = std::move(outcome);
  record.reason = std::move(reason);
  return record;
}

std::vector<std::string> KeysOf(const std::vector<SessionRecord>& records) {
  std::vector<std::string> keys;
  for (const auto& record : records) keys.push_back(record.folder_key);
  return keys;
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(HistoryPath, LiesBesideTheConfiguration) {
  EXPECT_EQ(HistoryPathFor("/home/u/.config/velmora-host/host-config.json"),
            "/home/u/.config/velmora-host/host-history.jsonl");
  EXPECT_EQ(RotatedPathFor("/x/host-history.jsonl"), "/x/host-history.jsonl.1");
}

// Every outcome a session can have comes back from the file as it was recorded, whatever its
// texts hold.
TEST(HistoryWriter, EveryOutcomeComesBackAsRecorded) {
  ScratchDir dir;
  const auto path = dir.Path() / "host-history.jsonl";

  SessionRecord done = Attempt("VMK-A", std::string(kSummarySent));
  // The quotes and the line break must be escaped in the JSON: a raw line break would split the
  // record into two lines, neither of which decodes.
  done.folder_name = "Photos \"2024\"\nnew line";
  done.files_received = 12;
  done.files_deleted = 3;
  done.files_failed = 2;
  done.first_failures = {"a.txt: digest mismatch", "b/\xc3\xa9.txt: disk full"};
  // Too large for 32 bits, so a narrowed byte count would show.
  done.bytes = 5'000'000'000;
  done.duration_seconds = 61.25;
  const std::vector<SessionRecord> recorded = {
      done,
      Attempt("VMK-A", std::string(kEndedEarly), "connection lost"),
      Attempt("", std::string(kRefused), "busy"),
      Attempt("VMK-NOPE", std::string(kRefused), "unknown key"),
      Attempt("VMK-A", std::string(kRefused), "wrong password proof"),
  };
  {
    HistoryWriter writer(path);
    for (const auto& record : recorded) writer.Record(record);
  }  // the destructor writes what is queued

  auto read = ReadHistory(path, "", 0);
  ASSERT_TRUE(read.has_value()) << read.error().Text();
  ASSERT_EQ(read->size(), recorded.size());
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    const SessionRecord& want = recorded[i];
    const SessionRecord& got = (*read)[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(got.started_unix_ms, want.started_unix_ms);
    EXPECT_EQ(got.ended_unix_ms, want.ended_unix_ms);
    EXPECT_EQ(got.folder_key, want.folder_key);
    EXPECT_EQ(got.folder_name, want.folder_name);
    EXPECT_EQ(got.client_name, want.client_name);
    EXPECT_EQ(got.transport, want.transport);
    EXPECT_EQ(got.remote_address, want.remote_address);
    EXPECT_EQ(got.outcome, want.outcome);
    EXPECT_EQ(got.reason, want.reason);
    EXPECT_EQ(got.files_received, want.files_received);
    EXPECT_EQ(got.files_deleted, want.files_deleted);
    EXPECT_EQ(got.files_failed, want.files_failed);
    EXPECT_EQ(got.first_failures, want.first_failures);
    EXPECT_EQ(got.bytes, want.bytes);
    EXPECT_EQ(got.duration_seconds, want.duration_seconds);
  }
  // One line per record, and only its owner may read them: they name clients and addresses.
  const std::string text = ReadText(path);
  // Five records give five line breaks; the one inside the folder name is stored escaped and adds
  // none.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);
}

TEST(HistoryWriter, MakesTheConfigurationDirectoryWhenItIsMissing) {
  ScratchDir dir;
  const auto path = dir.Path() / "not-yet" / "host-history.jsonl";
  // The first open fails with ENOENT because "not-yet" does not exist; AppendRecord then makes the
  // directory and opens again.
  ASSERT_TRUE(AppendRecord(path, Attempt("K", std::string(kRefused), "busy")).has_value());
  EXPECT_THAT(KeysOf(*ReadHistory(path, "", 0)), ElementsAre("K"));
}

// The file never grows past the limit; one older file is kept, the one before it is dropped,
// and reading runs across both, oldest first.
TEST(HistoryWriter, RotatesAtTheSizeAndKeepsOneOlderFile) {
  ScratchDir dir;
  const auto path = dir.Path() / "host-history.jsonl";
  // Keys of one width give lines of one size; the limit holds three of them.
  ASSERT_TRUE(AppendRecord(dir.Path() / "probe", Attempt("K000", "refused", "busy")));
  const std::uintmax_t line_size = std::filesystem::file_size(dir.Path() / "probe");
  // Three and a half lines: if a line took 200 bytes the limit would be 700, so a third line would
  // bring the file to 600 and a fourth, at 800, would rotate it first.
  const std::uintmax_t limit = line_size * 7 / 2;
  for (int i = 1; i <= 10; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "K%03d", i);
    ASSERT_TRUE(AppendRecord(path, Attempt(key, "refused", "busy"), limit));
    ASSERT_LE(std::filesystem::file_size(path), limit);
  }
  // K004 moves K001 to K003 aside, K007 replaces those with K004 to K006, and K010 replaces them
  // with K007 to K009, leaving itself alone in the current file.
  EXPECT_THAT(KeysOf(*ReadHistory(path, "", 0)), ElementsAre("K007", "K008", "K009", "K010"));
  // Given the rotated path, ReadHistory looks for a further ".1" beside it, finds none, and so
  // shows the older file alone.
  EXPECT_THAT(KeysOf(*ReadHistory(RotatedPathFor(path), "", 0)),
              ElementsAre("K007", "K008", "K009"));
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "host-history.jsonl.2"));
}

// A record larger than the limit still goes in, alone in its file.
TEST(HistoryWriter, ARecordLargerThanTheLimitIsKept) {
  ScratchDir dir;
  const auto path = dir.Path() / "host-history.jsonl";
  ASSERT_TRUE(AppendRecord(path, Attempt("small", "refused", "busy"), 100));
  SessionRecord big = Attempt("big", "ended early", std::string(500, 'x'));
  // The file already holds "small", so it is moved aside first and "big" starts a new one.
  ASSERT_TRUE(AppendRecord(path, big, 100));
  EXPECT_THAT(KeysOf(*ReadHistory(path, "", 0)), ElementsAre("small", "big"));
  EXPECT_THAT(KeysOf(*ReadHistory(path, "", 1)), ElementsAre("big"));
}

TEST(HistoryWriter, WaitUntilWrittenSeesEveryQueuedRecord) {
  ScratchDir dir;
  const auto path = dir.Path() / "host-history.jsonl";
  // Declared after the directory, so the writer is destroyed, and its thread joined, before the
  // directory is removed.
  HistoryWriter writer(path);
  for (int i = 0; i < 50; ++i) writer.Record(Attempt(std::to_string(i), "refused", "busy"));
  // The writer is still alive here, so it is this wait and not the destructor that makes the read
  // see all fifty.
  writer.WaitUntilWritten();
  EXPECT_EQ(ReadHistory(path, "", 0)->size(), 50U);
}

// The folder filter compares keys as sync keys are compared (case and surrounding space do not
// count), the limit keeps the newest, and a line that does not decode is passed over.
TEST(ReadHistory, FiltersLimitsAndSkipsBrokenLines) {
  ScratchDir dir;
  const auto path = dir.Path() / "host-history.jsonl";
  {
    // The start times 1 to 5 serve as record numbers in the expectations; the inner scopes close
    // both files before they are read.
    std::ofstream old(RotatedPathFor(path));
    old << R"({"folder_key":"VMK-AAAA","outcome":"refused","started_unix_ms":1})" << '\n';
    old << R"({"folder_key":"VMK-BBBB","outcome":"refused","started_unix_ms":2})" << '\n';
  }
  {
    std::ofstream current(path);
    current << R"({"folder_key":"vmk-aaaa","outcome":"summary sent","started_unix_ms":3})"
            << '\n';
    current << R"({"folder_key":"VMK-AAAA","outcome":"summa)" << '\n';  // cut off by a crash
    current << "not json at all\n";
    current << R"({"folder_key":"VMK-AAAA","bytes":"many"})" << '\n';  // wrong type
    current << R"({"folder_key":"VMK-BBBB","outcome":"ended early","started_unix_ms":4})"
            << '\n';
    // No line break at the end: getline still yields the last line, so it counts.
    current << R"({"folder_key":"VMK-AAAA","outcome":"ended early","started_unix_ms":5})";
  }
  struct Case {
    std::string key;
    std::size_t limit;
    std::vector<std::int64_t> started;
  };
  // The limit counts matching records only: "  vmk-aaaa " matches 1, 3 and 5, and a limit of 2
  // drops 1, although 4 is newer than 3.
  const Case cases[] = {
      {"", 0, {1, 2, 3, 4, 5}},
      {"", 2, {4, 5}},
      {"VMK-AAAA", 0, {1, 3, 5}},
      {"  vmk-aaaa ", 2, {3, 5}},
      {"VMK-BBBB", 1, {4}},
      {"VMK-CCCC", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " limit " + std::to_string(c.limit));
    auto read = ReadHistory(path, c.key, c.limit);
    ASSERT_TRUE(read.has_value());
    std::vector<std::int64_t> started;
    for (const auto& record : *read) started.push_back(record.started_unix_ms);
    EXPECT_EQ(started, c.started);
  }
}

TEST(ReadHistory, AMissingFileIsAnEmptyHistory) {
  ScratchDir dir;
  auto read = ReadHistory(dir.Path() / "host-history.jsonl", "", 0);
  ASSERT_TRUE(read.has_value());
  EXPECT_THAT(*read, IsEmpty());
}

}  // namespace
}  // namespace velmora::history
