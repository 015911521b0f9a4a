/*
 * Checks progress from the counters up to the words shown to people. The first tests drive a
 * SessionProgress directly, once with a second thread writing while the test reads. The next ones
 * go through HostStatus, which hands out sessions, lists the running ones and wakes waiters when
 * something changes. The last compares finished texts with literals, mostly at the edges of the
 * arithmetic.
 */
#include "status/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <stop_token>
#include <thread>

#include "status/progress_text.h"
#include "status/status.h"

namespace velmora::status {
namespace {

// Bounds a wait that would otherwise hang; a passing test goes on as soon as its event comes.
constexpr auto kSafetyNet = std::chrono::seconds(30);

TEST(SessionProgress, CountsFilesAndBytesAgainstThePlan) {
  SessionProgress progress("VMK-1", "Photos", "laptop", "Direct");
  const auto before = std::chrono::system_clock::now();

  // Content that comes before any plan has no rate to show: there is no start to count from.
  progress.BytesArrived(10);
  ProgressSnapshot snapshot = progress.Snapshot();
  EXPECT_EQ(snapshot.bytes_done, 10);
  // Planned() has not run, so its time stamp is still 0 and Snapshot() leaves the rate at its
  // default.
  EXPECT_EQ(snapshot.bytes_per_second, 0);
  EXPECT_EQ(snapshot.files_total, 0);

  progress.Planned(3, 3000, 2);
  progress.FileStarted("a/first.bin");
  progress.BytesArrived(500);
  progress.BytesArrived(490);
  progress.FileDone();
  progress.FileStarted("second.bin");
  progress.BytesArrived(1000);
  snapshot = progress.Snapshot();

  EXPECT_EQ(snapshot.folder_key, "VMK-1");
  EXPECT_EQ(snapshot.folder_name, "Photos");
  EXPECT_EQ(snapshot.client_name, "laptop");
  EXPECT_EQ(snapshot.transport, "Direct");
  EXPECT_EQ(snapshot.current_file, "second.bin");
  EXPECT_EQ(snapshot.files_done, 1);
  EXPECT_EQ(snapshot.files_total, 3);
  // 10 + 500 + 490 + 1000: the bytes from before the plan stay counted, since Planned() sets only
  // the totals and its time.
  EXPECT_EQ(snapshot.bytes_done, 2000);
  EXPECT_EQ(snapshot.bytes_total, 3000);
  EXPECT_EQ(snapshot.files_to_delete, 2);
  // The start is taken while the object is constructed, before `before` was read.
  EXPECT_LE(snapshot.started, before);
  EXPECT_GT(snapshot.bytes_per_second, 0);
}

TEST(SessionProgress, NoRateUntilAByteHasArrived) {
  SessionProgress progress("k", "n", "c", "Relay");
  progress.Planned(1, 100, 0);
  // The plan's time is set here, so it is the check for `bytes_done > 0` that keeps the rate at 0.
  EXPECT_EQ(progress.Snapshot().bytes_per_second, 0);
}

// One writer thread adds while another reads: every snapshot sees counts that only grow, and the
// last one sees everything (run under ThreadSanitizer too).
TEST(SessionProgress, SnapshotsFromAnotherThreadOnlySeeGrowingCounts) {
  SessionProgress progress("k", "n", "c", "Direct");
  constexpr std::int64_t kFiles = 200;
  constexpr std::int64_t kChunks = 50;
  progress.Planned(kFiles, kFiles * kChunks * 7, 0);
  // Declared after `progress`: should an assertion below return early, the jthread's destructor
  // joins the writer before the counters it uses are destroyed.
  std::jthread writer([&] {
    for (std::int64_t file = 0; file < kFiles; ++file) {
      progress.FileStarted(file % 2 == 0 ? "even" : "odd");
      for (std::int64_t chunk = 0; chunk < kChunks; ++chunk) progress.BytesArrived(7);
      progress.FileDone();
    }
  });
  std::int64_t last_bytes = 0;
  std::int64_t last_files = 0;
  while (last_files < kFiles) {
    const ProgressSnapshot snapshot = progress.Snapshot();
    // Relaxed atomics are enough for this: one thread never reads an older value of the same
    // counter after a newer one.
    ASSERT_GE(snapshot.bytes_done, last_bytes);
    ASSERT_GE(snapshot.files_done, last_files);
    // Empty until the first FileStarted(). After that it is one whole word and never a mix of
    // both, because the write and the copy take the same mutex.
    ASSERT_TRUE(snapshot.current_file.empty() || snapshot.current_file == "even" ||
                snapshot.current_file == "odd");
    last_bytes = snapshot.bytes_done;
    last_files = snapshot.files_done;
  }
  writer.join();
  // Seeing all 200 files does not promise that the last bytes are visible too, as the counters are
  // relaxed. The join does, so the exact sum of 200 * 50 * 7 = 70'000 is checked only here.
  EXPECT_EQ(progress.Snapshot().bytes_done, kFiles * kChunks * 7);
}

TEST(HostStatusSessions, RunningSessionsListsTheBegunAndNotTheEnded) {
  HostStatus status;
  EXPECT_TRUE(status.RunningSessions().empty());
  auto first = status.BeginSession("K1", "One", "alice", "Direct");
  auto second = status.BeginSession("K2", "Two", "bob", "Relay");
  second->Planned(4, 400, 0);
  second->BytesArrived(100);

  // Bytes reported through the session's own handle must show up in the list, which keeps the
  // order in which the sessions began.
  auto running = status.RunningSessions();
  ASSERT_EQ(running.size(), 2U);
  EXPECT_EQ(running[0].folder_key, "K1");
  EXPECT_EQ(running[1].folder_name, "Two");
  EXPECT_EQ(running[1].bytes_done, 100);
  EXPECT_EQ(running[1].bytes_total, 400);

  status.EndSession(first);
  running = status.RunningSessions();
  ASSERT_EQ(running.size(), 1U);
  EXPECT_EQ(running[0].folder_key, "K2");
  status.EndSession(second);
  EXPECT_TRUE(status.RunningSessions().empty());
}

TEST(HostStatusSessions, HostFactsAreKept) {
  HostStatus status;
  EXPECT_FALSE(status.ListeningSince().has_value());
  EXPECT_FALSE(status.CoordinationAnswered().has_value());
  const auto since = std::chrono::system_clock::now();
  status.SetListening(since, 18420);
  status.SetCoordinationAnswered(false);
  EXPECT_EQ(status.ListeningSince(), since);
  EXPECT_EQ(status.ListeningPort(), 18420);
  // An answer of false must stay distinct from no answer yet, which was the empty optional above.
  EXPECT_EQ(status.CoordinationAnswered(), false);
}

// The status file's writer sleeps until something changes: each kind of change must wake it, and
// so must the stop.
TEST(HostStatusSessions, EveryChangeWakesAWaiter) {
  HostStatus status;
  const std::function<void()> changes[] = {
      [&] { status.SetUPnPStatus("UPnP Active"); },
      [&] { status.SetListening(std::chrono::system_clock::now(), 1); },
      [&] { status.SetCoordinationAnswered(true); },
      [&] { status.EndSession(status.BeginSession("k", "n", "c", "Direct")); },
  };
  for (const auto& change : changes) {
    // Read before the waiter starts: the change may come before the waiter sleeps, and only a
    // count from before it shows that something has happened.
    const std::uint64_t seen = status.ChangeCount();
    auto woken = std::async(std::launch::async, [&] {
      status.WaitForChange(seen, std::chrono::duration_cast<std::chrono::milliseconds>(kSafetyNet),
                           {});
    });
    change();
    ASSERT_EQ(woken.wait_for(kSafetyNet), std::future_status::ready);
    EXPECT_NE(status.ChangeCount(), seen);
  }

  std::stop_source stop;
  // A fresh count, so the changes made above cannot end this wait; nothing changes after it, which
  // leaves the stop to do so.
  const std::uint64_t seen = status.ChangeCount();
  auto stopped = std::async(std::launch::async, [&] {
    status.WaitForChange(seen, std::chrono::duration_cast<std::chrono::milliseconds>(kSafetyNet),
                         stop.get_token());
  });
  stop.request_stop();
  EXPECT_EQ(stopped.wait_for(kSafetyNet), std::future_status::ready);
}

// Telling the same coordination answer again is no change: the heartbeat tells it every minute.
TEST(HostStatusSessions, ARepeatedCoordinationAnswerIsNoChange) {
  HostStatus status;
  status.SetCoordinationAnswered(true);
  // Taken after the first answer, which is a real change from none to true.
  const std::uint64_t seen = status.ChangeCount();
  status.SetCoordinationAnswered(true);
  EXPECT_EQ(status.ChangeCount(), seen);
}

}  // namespace
}  // namespace velmora::status

namespace velmora::status {
namespace {

TEST(ProgressText, ReadsAsPeopleCount) {
  struct Case {
    std::int64_t done;
    std::int64_t total;
    std::string text;
  };
  // The percentage is cut, not rounded: 5 of 9 is 55.6 and reads 55. The total picks the unit for
  // both numbers, so 512 of 1'000 bytes reads 0.5 of 1.0 kB. An empty plan gives 0 % without
  // dividing by zero. In the last row only the percentage is capped; the byte count still shows
  // the 1.1 kB that came.
  const Case cases[] = {
      {1'200'000'000, 2'900'000'000, "Syncing 41 % \u00b7 1.2 of 2.9 GB"},
      {0, 0, "Syncing 0 % \u00b7 0 of 0 B"},
      {999, 999, "Syncing 100 % \u00b7 999 of 999 B"},
      {512, 1'000, "Syncing 51 % \u00b7 0.5 of 1.0 kB"},
      {150'000'000, 250'000'000, "Syncing 60 % \u00b7 150 of 250 MB"},
      // Counts past 2^63 / 100 must not wrap around.
      {5'000'000'000'000'000'000, 9'000'000'000'000'000'000, "Syncing 55 % \u00b7 5000000 of 9000000 TB"},
      // More than planned arrived (a file grew on the client): never above 100 %.
      {1'100, 1'000, "Syncing 100 % \u00b7 1.1 of 1.0 kB"},
  };
  // The streamed count tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(SyncingText(c.done, c.total), c.text) << c.done;
  // Units step by 1000, not 1024. Plain bytes and large values such as 340 have no decimal, small
  // ones such as 1.2 keep one.
  EXPECT_EQ(ByteCount(812), "812 B");
  EXPECT_EQ(ByteCount(1'234'567), "1.2 MB");
  EXPECT_EQ(ByteCount(340'000'000'000), "340 GB");
}

}  // namespace
}  // namespace velmora::status
