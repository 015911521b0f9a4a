/*
 * Runs the sweep on real folders in a temporary directory, with versions stamped relative to a
 * fixed `kNow`, so the real clock has no part in what expires. Success is judged by counting the
 * versions left in each folder. The last test calls the removal directly to reach the limits of
 * its day count.
 */
#include "session/versions_cleanup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/host_process.h"

namespace velmora::session {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::int64_t kDay = 24 * 60 * 60;
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1'750'000'000));

// Three folders: two keep versions for 30 days, one keeps none (and whatever its area holds is
// left alone); each has one version of 40 days and one of 2 days.
class VersionsSweep : public ::testing::Test {
 protected:
  VersionsSweep() {
    config::HostConfig settings;
    for (const auto& [name, days] : {std::pair{"a", 30}, {"b", 30}, {"off", 0}}) {
      settings.folders.push_back({.sync_key = name,
                                  .target_folder = Target(name).string(),
                                  .keep_versions_days = days});
      for (const std::int64_t age : {40 * kDay, 2 * kDay}) {
        // With 30 days the cutoff is 1'750'000'000 - 2'592'000 = 1'747'408'000. The 40-day version
        // is stamped 1'746'544'000 and goes; the 2-day one is stamped 1'749'827'200 and stays.
        const std::int64_t at = std::chrono::system_clock::to_time_t(kNow) - age;
        const fs::path version = Target(name) / syncengine::kVersionsDirName / "f.txt" /
                                 syncengine::FormatStamp({at, 1});
        fs::create_directories(version.parent_path());
        std::ofstream(version) << "kept";
      }
    }
    config_ = std::make_unique<config::SharedConfig>(settings, dir_.Path() / "host-config.json");
    services_.config = config_.get();
  }

  fs::path Target(const std::string& name) const { return dir_.Path() / name; }
  // Also 0 when the folder cannot be opened, so the expected counts of 1 and 2 prove that the open
  // worked too.
  std::size_t Kept(const std::string& name) {
    auto destination = syncengine::Destination::Open(Target(name).string());
    return destination ? destination->ListVersions("").size() : 0;
  }

  // Members are destroyed in reverse order: `services_`, which points at the config, goes first
  // and the directory last.
  testing::TempDir dir_;
  std::unique_ptr<config::SharedConfig> config_;
  SessionServices services_;
};

TEST_F(VersionsSweep, RemovesWhatIsOlderThanEachFoldersRetention) {
  SweepExpiredVersions(services_, kNow);
  EXPECT_EQ(Kept("a"), 1u);
  EXPECT_EQ(Kept("b"), 1u);
  EXPECT_EQ(Kept("off"), 2u);
}

TEST_F(VersionsSweep, LeavesAFolderInUseForTheNextTime) {
  {
    // A session runs on folder b: only a is cleaned.
    const auto session = services_.slots.TryClaim("another key", Target("b"));
    // This claim's key is not folder b's own, so the sweep must be turned away because of the
    // target folder alone.
    ASSERT_TRUE(session.has_value());
    SweepExpiredVersions(services_, kNow);
  }
  EXPECT_EQ(Kept("a"), 1u);
  EXPECT_EQ(Kept("b"), 2u);

  // A restore holds folder b: it is still left alone.
  auto restore = syncengine::Destination::Open(Target("b").string());
  ASSERT_TRUE(restore.has_value());
  ASSERT_TRUE(restore->Lock().has_value());
  // `restore` lives across the sweep, so the Destination the sweep opens for b cannot take the
  // lock.
  SweepExpiredVersions(services_, kNow);
  EXPECT_EQ(Kept("b"), 2u);
}

TEST(RemoveExpiredVersions, ARetentionBeyondTheClockKeepsEverything) {
  testing::TempDir dir;
  const fs::path version =
      dir.Path() / syncengine::kVersionsDirName / "f" / syncengine::FormatStamp({0, 1});
  fs::create_directories(version.parent_path());
  std::ofstream(version) << "kept";
  auto destination = syncengine::Destination::Open(dir.Path().string());
  ASSERT_TRUE(destination.has_value());
  // The product with 86'400 overflows, so the call returns before any cutoff exists.
  RemoveExpiredVersions(*destination, INT64_MAX / 2, kNow);
  RemoveExpiredVersions(*destination, 0, kNow);
  EXPECT_TRUE(fs::exists(version));
  // One day gives the cutoff 1'749'913'600, far above the version's stamp of 0. Its removal shows
  // that the two calls before spared it through their early returns.
  RemoveExpiredVersions(*destination, 1, kNow);
  EXPECT_FALSE(fs::exists(version));
}

}  // namespace
}  // namespace velmora::session
