#include "config/config_watcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "support/config_files.h"
#include "support/scoped_key_home.h"

namespace velmora::config {
namespace {

namespace fs = std::filesystem;

// Counts the watcher's calls and lets the test wait for the next one.
class CallCounter {
 public:
  void Count() {
    {
      std::lock_guard lock(mutex_);
      ++calls_;
    }
    changed_.notify_all();
  }
  // False when `calls` have not been reached within a generous safety limit.
  bool WaitFor(int calls) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return calls_ >= calls; });
  }
  int Calls() {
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
  void Start() {
    auto watcher = ConfigFileWatcher::Start(path_, [this] { calls_.Count(); });
    ASSERT_TRUE(watcher) << watcher.error().Text();
    watcher_.emplace(std::move(*watcher));
  }

  crypto::ScopedKeyHome home_;  // a scratch directory of the test's own
  const fs::path path_ = home_.Root() / "host-config.json";
  CallCounter calls_;
  std::optional<ConfigFileWatcher> watcher_;
};

TEST_F(ConfigWatcherTest, ReportsAtStartThenWritesInPlaceAndReplacementsButNotOtherFiles) {
  Start();
  ASSERT_TRUE(calls_.WaitFor(1));
  WriteFile(path_, "{}");
  ASSERT_TRUE(calls_.WaitFor(2));

  WriteFile(home_.Root() / "other.json", "{}");
  WriteFile(home_.Root() / "host-config.json.tmp", "{}");
  fs::rename(home_.Root() / "host-config.json.tmp", path_);
  ASSERT_TRUE(calls_.WaitFor(3));
  // Events are read in order, so the call for the rename came after the other files' events
  // had been read, and none of those made a call of its own.
  EXPECT_EQ(calls_.Calls(), 3);
}

TEST_F(ConfigWatcherTest, StopsWhileIdleAndFailsForAMissingDirectory) {
  Start();
  watcher_.reset();
  EXPECT_FALSE(ConfigFileWatcher::Start(home_.Root() / "none" / "host-config.json", [] {}));
}

}  // namespace
}  // namespace velmora::config
