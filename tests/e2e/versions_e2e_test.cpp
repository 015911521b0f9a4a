// A folder that keeps versions, against the running host and velmora-folders: what a sync
// replaces or deletes comes back byte for byte with its time, expired versions go after a
// session, and a client cannot reach into the versions area.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/sync_fixture.h"
#include "support/directory_watch.h"
#include "syncengine/versions_area.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using protocol::FileAckMessage;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr std::int64_t kDay = 24 * 60 * 60;
// The time the files had on the host before the sync.
constexpr std::int64_t kOldFileTime = kFileTime - 86'400 * kNsPerSecond;

std::int64_t ModTimeNs(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return st.st_mtim.tv_sec * kNsPerSecond + st.st_mtim.tv_nsec;
}

void WriteWithTime(const fs::path& path, const std::string& content, std::int64_t time_ns) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  const timespec t{.tv_sec = time_ns / kNsPerSecond, .tv_nsec = time_ns % kNsPerSecond};
  const timespec times[2] = {t, t};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class Versions : public SyncFixture {
 protected:
  void SetUp() override {
    fs::create_directories(target_);
    keep_versions_days_ = 30;
  }

  ProgramRun Folders(std::vector<std::string> args) {
    args.insert(args.begin(), {"-config", (dir_.Path() / "host-config.json").string()});
    return RunToEnd(VELMORA_FOLDERS_BINARY, args, dir_.Path());
  }

  fs::path Area() const { return target_ / syncengine::kVersionsDirName; }
};

TEST_F(Versions, WhatASyncReplacesAndDeletesComesBackWithVelmoraFolders) {
  const struct {
    const char* rel;
    const char* content;
  } before[] = {
      {"report.txt", "the report as written"},
      {"gone.txt", "deleted by mistake"},
      {"album/one.jpg", "first photo"},
      {"album/2023/two.jpg", "second photo"},
  };
  for (const auto& file : before) WriteWithTime(target_ / file.rel, file.content, kOldFileTime);
  StartHost();

  // The client rewrote the report and lost everything else.
  const auto report = FileEntryFor("report.txt", "ENCRYPTED GARBAGE", kFileTime);
  auto client = BeginSession({{report}, {}, report.size});
  EXPECT_EQ(Transfer(client, report, "ENCRYPTED GARBAGE"), (FileAckMessage{"report.txt", true, ""}));
  const auto summary = Finish(client);
  EXPECT_EQ(summary.files_deleted, 3);
  EXPECT_EQ(summary.dirs_deleted, 2);
  EXPECT_THAT(EntriesOf(target_), ElementsAre(".velmora-versions", "report.txt"));

  const ProgramRun listed = Folders({"versions", kSyncKey});
  EXPECT_EQ(listed.status, 0) << listed.err;
  for (const auto& file : before) EXPECT_THAT(listed.out, HasSubstr(file.rel));

  for (const char* path : {"report.txt", "gone.txt", "album"}) {
    const ProgramRun restored = Folders({"restore", kSyncKey, path});
    EXPECT_EQ(restored.status, 0) << path << ": " << restored.err;
  }
  for (const auto& file : before) {
    EXPECT_EQ(ReadWholeFile(target_ / file.rel), file.content) << file.rel;
    EXPECT_EQ(ModTimeNs(target_ / file.rel), kOldFileTime) << file.rel;
  }
  // The rewritten report is kept in turn.
  const ProgramRun after = Folders({"versions", kSyncKey});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_THAT(after.out, HasSubstr("report.txt"));
  EXPECT_THAT(after.out, ::testing::Not(HasSubstr("gone.txt")));
}

// The versions that outlived the retention go once the session has ended; the cleanup at the
// host's start cannot be the one that removed them, since they are planted while the session
// holds the lock that cleanup needs.
TEST_F(Versions, ASessionRemovesExpiredVersionsWhenItEnds) {
  StartHost();
  const auto file = FileEntryFor("new.txt", "new", kFileTime);
  auto client = BeginSession({{file}, {}, file.size});
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const fs::path expired = Area() / "docs" / "old.txt" / syncengine::FormatStamp({now - 40 * kDay, 1});
  const fs::path recent = Area() / "docs" / "old.txt" / syncengine::FormatStamp({now - 2 * kDay, 1});
  WriteWithTime(expired, "expired", kOldFileTime);
  WriteWithTime(recent, "recent", kOldFileTime);
  auto watch = DirectoryWatch::Start(expired.parent_path(), IN_DELETE);
  ASSERT_TRUE(watch.has_value()) << watch.error().Text();

  EXPECT_TRUE(Transfer(client, file, "new").success);
  EXPECT_TRUE(Finish(client).success);
  ASSERT_TRUE(watch->WaitFor(expired.filename().string()));
  EXPECT_FALSE(fs::exists(expired));
  EXPECT_EQ(ReadWholeFile(recent), "recent");
}

TEST_F(Versions, AClientCannotWriteIntoTheVersionsArea) {
  WriteWithTime(target_ / "a.txt", "original", kOldFileTime);
  StartHost();
  SyncOneFile("a.txt", "second");
  const std::vector<std::string> kept = EntriesOf(Area() / "a.txt");
  ASSERT_EQ(kept.size(), 1u);
  const std::string version = ".velmora-versions/a.txt/" + kept[0];

  const auto forged = FileEntryFor(version, "forged", kFileTime);
  const auto next = FileEntryFor("b.txt", "b", kFileTime);
  auto client = BeginSession({{forged, next}, {".velmora-versions/a.txt"}, 7});
  EXPECT_THAT(plan_.dirs_to_create, IsEmpty());
  const auto refused = Transfer(client, forged, "forged");
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.error,
            "path is reserved for the versions the host keeps: \"" + version + "\"");
  EXPECT_TRUE(Transfer(client, next, "b").success);
  EXPECT_EQ(Finish(client).files_created, 1);
  EXPECT_EQ(ReadWholeFile(target_ / version), "original");
  EXPECT_EQ(ModTimeNs(target_ / version), kOldFileTime);
}

}  // namespace
}  // namespace velmora::testing
