/*
 * Checks the texts about syncs at two levels: the formatting functions directly, and the history
 * window's rows, table and messages built from session records. The formatting tests need no
 * set-up, while the history tests share a fixture that pins the time zone, because their expected
 * times are local times.
 */
#include "gui/sync_texts.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QLabel>
#include <QTableWidget>
#include <cmath>
#include <ctime>

#include "gui/history_window.h"

namespace velmora::gui {
namespace {

// All four arguments have the same type, so a swap would compile: files come before bytes, and
// done before total.
status::ProgressSnapshot Progress(std::int64_t files_done, std::int64_t files_total,
                                  std::int64_t bytes_done, std::int64_t bytes_total) {
  status::ProgressSnapshot progress;
  progress.files_done = files_done;
  progress.files_total = files_total;
  progress.bytes_done = bytes_done;
  progress.bytes_total = bytes_total;
  return progress;
}

// The units themselves are the terminal's too, and tested with them; here, what the cell adds.
TEST(ProgressText, BytesWhenPlannedElseFilesElseOnlyThatItSyncs) {
  // Percentages are cut while amounts are rounded, which is why 999 of 1000 bytes reads as 99 %
  // next to "1.0 of 1.0 kB".
  const struct {
    status::ProgressSnapshot progress;
    const char* shown;
  } cases[] = {
      {Progress(3, 9, 1'218'000'000, 2'900'000'000), "Syncing 42 % · 1.2 of 2.9 GB"},
      {Progress(9, 9, 2'900'000'000, 2'900'000'000), "Syncing 100 % · 2.9 of 2.9 GB"},
      // Rounded down: nothing reads 100 % while a byte is missing.
      {Progress(0, 1, 999, 1000), "Syncing 99 % · 1.0 of 1.0 kB"},
      {Progress(1, 2, 300, 900), "Syncing 33 % · 300 of 900 B"},
      // Only empty files: the share of the files.
      {Progress(1, 3, 0, 0), "Syncing 33 % · 1 of 3 files"},
      // Before the plan, or with only deletions to make.
      {Progress(0, 0, 0, 0), "Syncing"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressText(c.progress), c.shown);
  }
}

// Covers each of the four formats, and the two inputs that are no duration, which read as zero.
// From ten seconds on fractions are cut, so 42.7 reads "42 s".
TEST(SyncTexts, Durations) {
  EXPECT_EQ(DurationText(0.42), "0.4 s");
  EXPECT_EQ(DurationText(42.7), "42 s");
  EXPECT_EQ(DurationText(185), "3 min 05 s");
  EXPECT_EQ(DurationText(7620), "2 h 07 min");
  EXPECT_EQ(DurationText(-1), "0.0 s");
  EXPECT_EQ(DurationText(std::nan("")), "0.0 s");
}

// Sets the process's time zone to UTC for each test and puts the former one back afterwards.
class HistoryTexts : public ::testing::Test {
 protected:
  // Times read the same wherever the test runs.
  void SetUp() override {
    // Copied into a string at once, because the setenv call below may invalidate the pointer that
    // getenv returned.
    if (const char* zone = std::getenv("TZ")) saved_zone_ = zone;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    // An empty saved zone means none was found, so the variable is removed again rather than left
    // at UTC.
    if (saved_zone_.empty()) {
      ::unsetenv("TZ");
    } else {
      ::setenv("TZ", saved_zone_.c_str(), 1);
    }
    ::tzset();
  }

  // A record with the direct transport and the given texts; the counters, size and duration keep
  // their defaults unless a test fills them in.
  static history::SessionRecord Record(std::int64_t started_unix_ms, std::string client,
                                       std::string outcome, std::string reason) {
    history::SessionRecord record;
    record.started_unix_ms = started_unix_ms;
    record.client_name = std::move(client);
    record.transport = "Direct";
    record.outcome = std::move(outcome);
    record.reason = std::move(reason);
    return record;
  }

  std::string saved_zone_;
};

// The start time is in milliseconds: 1'765'791'725 seconds after the epoch is 09:42:05 UTC on 15
// December 2025. The reason follows the outcome after a colon.
TEST_F(HistoryTexts, ARowSaysWhenWhoHowAndWhatCameOfIt) {
  history::SessionRecord ended = Record(1'765'791'725'000, "laptop", "ended early", "timeout");
  ended.transport = "Relay";
  ended.files_received = 12;
  ended.files_deleted = 3;
  ended.files_failed = 1;
  ended.bytes = 2'900'000'000;
  ended.duration_seconds = 185;
  EXPECT_EQ(
      HistoryRowTexts(ended),
      (std::array<std::string, 7>{"2025-12-15 09:42:05", "laptop", "Relay", "ended early: timeout",
                                  "12, 3 deleted, 1 failed", "2.9 GB", "3 min 05 s"}));
  const history::SessionRecord sent =
      Record(1'765'791'725'000, "desk", std::string(history::kSummarySent), "");
  // With an empty reason the outcome stands alone, without a colon, and zero deleted and failed
  // files are left out of the count.
  EXPECT_EQ(HistoryRowTexts(sent)[3], "summary sent");
  EXPECT_EQ(HistoryRowTexts(sent)[4], "0");
}

TEST_F(HistoryTexts, TheWindowListsNewestFirstOrSaysWhyItHasNone) {
  history::SessionRecord failed = Record(2'000, "second", "ended early", "write failed");
  failed.first_failures = {"a.txt: no space left"};
  // Records go in oldest first, so the window has to reverse them: "second" is expected in row 0.
  const std::vector<history::SessionRecord> oldest_first = {
      Record(1'000, "first", "summary sent", ""), failed};
  HistoryWindow listed(nullptr, "Photos", oldest_first);
  EXPECT_EQ(listed.windowTitle().toStdString(), "History — Photos");
  auto* table = listed.findChild<QTableWidget*>("history");
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->rowCount(), 2);
  EXPECT_EQ(table->item(0, 1)->text().toStdString(), "second");
  EXPECT_EQ(table->item(1, 1)->text().toStdString(), "first");
  // The tooltip repeats the outcome with its reason and adds the recorded file failure on a line
  // of its own.
  EXPECT_EQ(table->item(0, 3)->toolTip().toStdString(),
            "ended early: write failed\na.txt: no space left");

  // Without records there is no table at all, only a label with the explanation.
  HistoryWindow empty(nullptr, "Photos", std::vector<history::SessionRecord>{});
  EXPECT_EQ(empty.findChild<QTableWidget*>(), nullptr);
  EXPECT_EQ(empty.findChild<QLabel*>("historyMissing")->text().toStdString(),
            "No sessions recorded for this folder yet.");

  const Result<std::vector<history::SessionRecord>> unreadable =
      std::unexpected(Error("reading the history: permission denied"));
  // A failed read uses that same label, but shows the error's own text, so that it cannot be
  // mistaken for an empty history.
  HistoryWindow failed_read(nullptr, "Photos", unreadable);
  EXPECT_EQ(failed_read.findChild<QLabel*>("historyMissing")->text().toStdString(),
            "reading the history: permission denied");
}

}  // namespace
}  // namespace velmora::gui
