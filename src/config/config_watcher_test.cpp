#include "config/config_watcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "config/test_files.h"
#include "crypto/scoped_key_home.h"

namespace velmora::config {
namespace {

namespace fs = std::filesystem;

// Counts the watcher's calls and lets the test wait for the next one.
class CallCounter {
 public:
  void count() {
    {
      std::lock_guard lock(mutex_);
      ++calls_;
    }
    changed_.notify_all();
  }
  // False when `calls` have not been reached within a generous safety limit.
  bool waitFor(int calls) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return calls_ >= calls; });
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0;
};

class ConfigWatcherTest : public ::testing::Test {
 protected:
  void start() {
    auto watcher = ConfigFileWatcher::Start(path_, [this] { calls_.count(); });
    ASSERT_TRUE(watcher) << watcher.error().text();
    watcher_.emplace(std::move(*watcher));
  }

  crypto::ScopedKeyHome home_;  // a scratch directory of the test's own
  const fs::path path_ = home_.root() / "host-config.json";
  CallCounter calls_;
  std::optional<ConfigFileWatcher> watcher_;
};

TEST_F(ConfigWatcherTest, ReportsAtStartThenWritesInPlaceAndReplacementsButNotOtherFiles) {
  start();
  ASSERT_TRUE(calls_.waitFor(1));
  writeFile(path_, "{}");
  ASSERT_TRUE(calls_.waitFor(2));

  writeFile(home_.root() / "other.json", "{}");
  writeFile(home_.root() / "host-config.json.tmp", "{}");
  fs::rename(home_.root() / "host-config.json.tmp", path_);
  ASSERT_TRUE(calls_.waitFor(3));
  // Events are read in order, so the call for the rename came after the other files' events
  // had been read, and none of those made a call of its own.
  EXPECT_EQ(calls_.calls(), 3);
}

TEST_F(ConfigWatcherTest, StopsWhileIdleAndFailsForAMissingDirectory) {
  start();
  watcher_.reset();
  EXPECT_FALSE(ConfigFileWatcher::Start(home_.root() / "none" / "host-config.json", [] {}));
}

}  // namespace
}  // namespace velmora::config
