#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "config/host_config.h"
#include "crypto/scoped_key_home.h"

namespace velmora::config {
namespace {

namespace fs = std::filesystem;

// Every change keeps listen_port equal to the number of folders, so a reader that ever sees
// them differ has seen a half-made change.
void addFolder(HostConfig& config, int writer, int i) {
  const std::string key = "VMK-" + std::to_string(writer) + "-" + std::to_string(i);
  config.AddOrUpdateFolder(FolderEntry{.id = key, .sync_key = key, .password = "pw " + key});
  config.listen_port = static_cast<std::int64_t>(config.folders.size());
}

TEST(SharedConfig, ManyThreadsReadUpdateAndSaveConsistently) {
  crypto::ScopedKeyHome home;
  const fs::path path = home.root() / "host-config.json";
  HostConfig initial;
  initial.listen_port = 0;
  SharedConfig shared(initial, path);

  constexpr int kWriters = 3;
  constexpr int kReaders = 3;
  constexpr int kChangesPerWriter = 40;
  std::latch start(kWriters + kReaders + 1);
  std::atomic<int> writers_left = kWriters;
  std::atomic<int> inconsistent = 0;
  std::atomic<int> failed_saves = 0;
  std::vector<std::jthread> threads;

  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      start.arrive_and_wait();
      for (int i = 0; i < kChangesPerWriter; ++i) {
        shared.update([&](HostConfig& c) { addFolder(c, w, i); });
        if (i % 4 == 0 && !shared.save()) ++failed_saves;
        if (i % 5 == 0) {
          shared.update([&](HostConfig& c) {
            c.RemoveFolder("vmk-" + std::to_string(w) + "-" + std::to_string(i));
            c.listen_port = static_cast<std::int64_t>(c.folders.size());
          });
        }
      }
      --writers_left;
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      // Reads go on at least until every writer is done, so they overlap all the changes.
      do {
        const HostConfig seen = shared.snapshot();
        if (seen.listen_port != static_cast<std::int64_t>(seen.folders.size())) ++inconsistent;
        for (const std::string& key : shared.allSyncKeys()) {
          // A key may be removed between the two calls; a found folder must be whole.
          if (auto found = shared.findFolder(key); found && found->id != found->sync_key) {
            ++inconsistent;
          }
        }
      } while (writers_left > 0);
    });
  }
  start.arrive_and_wait();
  threads.clear();

  EXPECT_EQ(inconsistent, 0);
  EXPECT_EQ(failed_saves, 0);
  ASSERT_TRUE(shared.save());
  const HostConfig final_state = shared.snapshot();
  // 40 added per writer, 8 of them removed again.
  EXPECT_EQ(final_state.folders.size(), std::size_t{kWriters * (kChangesPerWriter - 8)});
  for (const FolderEntry& folder : final_state.folders) {
    EXPECT_TRUE(folder.password_enc.starts_with("ENC:LOCAL:")) << folder.sync_key;
  }
  auto loaded = LoadHostConfig(path);
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->config, final_state);
}

}  // namespace
}  // namespace velmora::config
