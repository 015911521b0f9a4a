#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "config/host_config.h"
#include "support/config_files.h"
#include "support/scoped_key_home.h"

namespace velmora::config {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

Result<void> Ok() {
  return {};
}

std::vector<std::string> Names(const HostConfig& config) {
  std::vector<std::string> out;
  for (const FolderEntry& folder : config.folders) out.push_back(folder.name);
  return out;
}

FolderEntry FolderNamed(const std::string& name) {
  return FolderEntry{.id = name, .name = name, .sync_key = "VMK-" + name, .password = "pw " + name};
}

HostConfig ConfigWith(const std::vector<std::string>& folder_names) {
  HostConfig config;
  for (const std::string& name : folder_names) config.folders.push_back(FolderNamed(name));
  return config;
}

// Writes the file as another program would: its own record, its own save, no lock.
void WriteBehindItsBack(const fs::path& path, const std::vector<std::string>& folder_names) {
  HostConfig other = ConfigWith(folder_names);
  ASSERT_TRUE(SaveHostConfig(path, other));
}

// Saves the file the way editors do, without the lock: a new file beside it, renamed over it.
void ReplaceLikeAnEditor(const fs::path& path, HostConfig edited) {
  fs::path temp = path;
  temp += ".edit~";
  ASSERT_TRUE(SaveHostConfig(temp, edited));
  fs::rename(temp, path);
}

class SharedConfigFile : public ::testing::Test {
 protected:
  crypto::ScopedKeyHome home_;
  const fs::path path_ = home_.Root() / "host-config.json";
};

// Every change keeps listen_port equal to the number of folders, so a reader that ever sees
// them differ has seen a half-made change.
void AddFolder(HostConfig& config, int writer, int i) {
  const std::string key = "VMK-" + std::to_string(writer) + "-" + std::to_string(i);
  config.AddOrUpdateFolder(FolderEntry{.id = key, .sync_key = key, .password = "pw " + key});
  config.listen_port = static_cast<std::int64_t>(config.folders.size());
}

TEST_F(SharedConfigFile, ManyThreadsReadAndChangeConsistently) {
  HostConfig initial;
  initial.listen_port = 0;
  SharedConfig shared(initial, path_);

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
        if (!shared.UpdateAndSave([&](HostConfig& c) {
              AddFolder(c, w, i);
              return Ok();
            })) {
          ++failed_saves;
        }
        if (i % 5 == 0) {
          (void)shared.UpdateAndSave([&](HostConfig& c) {
            c.RemoveFolder("vmk-" + std::to_string(w) + "-" + std::to_string(i));
            c.listen_port = static_cast<std::int64_t>(c.folders.size());
            return Ok();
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
        const HostConfig seen = shared.Snapshot();
        if (seen.listen_port != static_cast<std::int64_t>(seen.folders.size())) ++inconsistent;
        for (const std::string& key : shared.AllSyncKeys()) {
          // A key may be removed between the two calls; a found folder must be whole.
          if (auto found = shared.FindFolder(key); found && found->id != found->sync_key) {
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
  const HostConfig final_state = shared.Snapshot();
  // 40 added per writer, 8 of them removed again.
  EXPECT_EQ(final_state.folders.size(), std::size_t{kWriters * (kChangesPerWriter - 8)});
  for (const FolderEntry& folder : final_state.folders) {
    EXPECT_TRUE(folder.password_enc.starts_with("ENC:LOCAL:")) << folder.sync_key;
  }
  auto loaded = LoadHostConfig(path_);
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_EQ(loaded->config, final_state);
}

TEST_F(SharedConfigFile, AChangeIsMadeOnTopOfWhatAnotherProgramWrote) {
  SharedConfig shared(ConfigWith({"A"}), path_);
  ASSERT_TRUE(shared.UpdateAndSave([](HostConfig&) { return Ok(); }));
  WriteBehindItsBack(path_, {"A", "B"});

  ASSERT_TRUE(shared.UpdateAndSave([](HostConfig& c) {
    c.FindFolder("VMK-A")->last_sync = "2026-12-15 10:00:00";
    return Ok();
  }));

  auto loaded = LoadHostConfig(path_);
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_THAT(Names(loaded->config), ElementsAre("A", "B"));
  EXPECT_EQ(loaded->config.folders[0].last_sync, "2026-12-15 10:00:00");
  EXPECT_EQ(loaded->config.folders[1].password, "pw B");
  EXPECT_EQ(shared.Snapshot(), loaded->config);
}

TEST_F(SharedConfigFile, TheFirstChangeReadsTheFileEvenWithoutAnEarlierSave) {
  WriteBehindItsBack(path_, {"OnDisk"});
  SharedConfig shared(ConfigWith({"Stale"}), path_);
  ASSERT_TRUE(shared.UpdateAndSave([](HostConfig&) { return Ok(); }));
  EXPECT_THAT(Names(shared.Snapshot()), ElementsAre("OnDisk"));
}

TEST_F(SharedConfigFile, OverridesOutliveEveryReread) {
  SharedConfig shared(HostConfig{}, path_,
                      ConfigOverrides{.listen_port = 4000, .server_url = "https://cli/"});
  WriteBehindItsBack(path_, {"A"});
  ASSERT_TRUE(shared.UpdateAndSave([](HostConfig&) { return Ok(); }));
  const HostConfig now = shared.Snapshot();
  EXPECT_EQ(now.listen_port, 4000);
  EXPECT_EQ(now.server_url, "https://cli/");
  EXPECT_THAT(Names(now), ElementsAre("A"));
}

TEST_F(SharedConfigFile, AFileThatDoesNotLoadIsNeverSavedOver) {
  SharedConfig shared(ConfigWith({"A"}), path_);
  ASSERT_TRUE(shared.UpdateAndSave([](HostConfig&) { return Ok(); }));
  WriteFile(path_, "{ broken");

  const auto saved = shared.UpdateAndSave([](HostConfig& c) {
    c.folders.clear();
    return Ok();
  });
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error().Text(), HasSubstr("invalid JSON in host config"));
  EXPECT_EQ(ReadFile(path_), "{ broken");
  EXPECT_THAT(Names(shared.Snapshot()), ElementsAre("A"));

  // Once it loads again, changes go on top of it.
  WriteBehindItsBack(path_, {"Fixed"});
  ASSERT_TRUE(shared.UpdateAndSave([](HostConfig& c) {
    c.folders.push_back(FolderNamed("Added"));
    return Ok();
  }));
  EXPECT_THAT(Names(LoadHostConfig(path_)->config), ElementsAre("Fixed", "Added"));
}

TEST_F(SharedConfigFile, ARefusedChangeSavesNothing) {
  SharedConfig shared(ConfigWith({"A"}), path_);
  ASSERT_TRUE(shared.UpdateAndSave([](HostConfig&) { return Ok(); }));
  const std::string before = ReadFile(path_);
  const auto refused = shared.UpdateAndSave([](HostConfig& c) -> Result<void> {
    c.folders.clear();
    return Fail("no such folder");
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "no such folder");
  EXPECT_EQ(ReadFile(path_), before);
  EXPECT_THAT(Names(shared.Snapshot()), ElementsAre("A"));
}

TEST_F(SharedConfigFile, AMissingFileIsCreatedAndAVanishedOneKeepsTheFolders) {
  SharedConfig shared(ConfigWith({"A"}), path_);
  ASSERT_TRUE(shared.UpdateAndSave([](HostConfig&) { return Ok(); }));
  EXPECT_THAT(Names(LoadHostConfig(path_)->config), ElementsAre("A"));
  fs::remove(path_);
  ASSERT_TRUE(shared.UpdateAndSave([](HostConfig&) { return Ok(); }));
  EXPECT_THAT(Names(LoadHostConfig(path_)->config), ElementsAre("A"));
}

TEST_F(SharedConfigFile, ReloadReportsEachChangeOnceAndItsOwnSavesNever) {
  SharedConfig shared(ConfigWith({"A"}), path_);
  ASSERT_TRUE(shared.UpdateAndSave([](HostConfig&) { return Ok(); }));
  ASSERT_TRUE(shared.ReloadFromFile());

  // Its own save is no change from the file.
  ASSERT_TRUE(shared.UpdateAndSave([](HostConfig& c) {
    c.folders[0].last_sync = "now";
    return Ok();
  }));
  auto own = shared.ReloadFromFile();
  ASSERT_TRUE(own);
  EXPECT_FALSE(own->has_value());

  // A change that a save took up before the reload still reaches the reload, once.
  WriteBehindItsBack(path_, {"A", "B"});
  ASSERT_TRUE(shared.UpdateAndSave([](HostConfig&) { return Ok(); }));
  auto adopted = shared.ReloadFromFile();
  ASSERT_TRUE(adopted && adopted->has_value());
  EXPECT_THAT(Names((*adopted)->before), ElementsAre("A"));
  EXPECT_THAT(Names((*adopted)->after), ElementsAre("A", "B"));
  auto again = shared.ReloadFromFile();
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->has_value());
}

TEST_F(SharedConfigFile, ReloadReportsABrokenFileOncePerChange) {
  SharedConfig shared(ConfigWith({"A"}), path_);
  ASSERT_TRUE(shared.UpdateAndSave([](HostConfig&) { return Ok(); }));
  WriteFile(path_, "[");
  EXPECT_FALSE(shared.ReloadFromFile());
  auto quiet = shared.ReloadFromFile();
  ASSERT_TRUE(quiet);
  EXPECT_FALSE(quiet->has_value());
  WriteFile(path_, "{ still broken");
  EXPECT_FALSE(shared.ReloadFromFile());
  EXPECT_THAT(Names(shared.Snapshot()), ElementsAre("A"));
}

// Two objects on one file stand for two processes: each takes its own lock on the lock file.
TEST_F(SharedConfigFile, TwoWritersOfOneFileLoseNothing) {
  SharedConfig host(ConfigWith({"Served"}), path_);
  SharedConfig command(HostConfig{}, path_);
  ASSERT_TRUE(host.UpdateAndSave([](HostConfig&) { return Ok(); }));
  constexpr int kAdds = 60;
  std::latch start(2);
  {
    std::jthread syncing([&] {
      start.arrive_and_wait();
      for (int i = 0; i < kAdds; ++i) {
        (void)host.UpdateAndSave([i](HostConfig& c) {
          c.FindFolder("VMK-Served")->last_sync = std::to_string(i);
          return Ok();
        });
      }
    });
    std::jthread adding([&] {
      start.arrive_and_wait();
      for (int i = 0; i < kAdds; ++i) {
        ASSERT_TRUE(command.UpdateAndSave([i](HostConfig& c) {
          c.folders.push_back(FolderNamed("F" + std::to_string(i)));
          return Ok();
        }));
      }
    });
  }
  auto loaded = LoadHostConfig(path_);
  ASSERT_TRUE(loaded) << loaded.error().Text();
  ASSERT_EQ(loaded->config.folders.size(), std::size_t{kAdds + 1});
  EXPECT_EQ(loaded->config.folders[0].last_sync, std::to_string(kAdds - 1));
  for (int i = 0; i < kAdds; ++i) {
    EXPECT_EQ(loaded->config.folders[std::size_t(i) + 1].name, "F" + std::to_string(i));
  }
}

// Sessions on two folders stamp their last sync from their own threads through the host's one
// record: neither stamp may undo the other's.
TEST_F(SharedConfigFile, TwoSessionsStampingTheirFoldersLoseNeitherStamp) {
  SharedConfig host(ConfigWith({"A", "B"}), path_);
  constexpr int kStamps = 60;
  std::latch start(2);
  {
    std::vector<std::jthread> sessions;
    for (const std::string key : {"VMK-A", "VMK-B"}) {
      sessions.emplace_back([&, key] {
        start.arrive_and_wait();
        for (int i = 0; i < kStamps; ++i) {
          ASSERT_TRUE(host.UpdateAndSave([&](HostConfig& c) {
            c.FindFolder(key)->last_sync = key + " " + std::to_string(i);
            return Ok();
          }));
        }
      });
    }
  }
  const std::string last = " " + std::to_string(kStamps - 1);
  for (const HostConfig& seen : {host.Snapshot(), LoadHostConfig(path_)->config}) {
    EXPECT_EQ(seen.FindFolder("VMK-A")->last_sync, "VMK-A" + last);
    EXPECT_EQ(seen.FindFolder("VMK-B")->last_sync, "VMK-B" + last);
  }
}

// The change runs after the file was read and before the new one goes in: exactly where an
// editor's save lands unseen by a check made only when the file is read.
TEST_F(SharedConfigFile, AFileReplacedWhileAChangeIsSavedIsTakenUpAndTheChangeMadeAgain) {
  SharedConfig shared(ConfigWith({"A"}), path_);
  ASSERT_TRUE(shared.UpdateAndSave([](HostConfig&) { return Ok(); }));
  int runs = 0;
  ASSERT_TRUE(shared.UpdateAndSave([&](HostConfig& c) {
    if (runs++ == 0) ReplaceLikeAnEditor(path_, ConfigWith({"A", "By hand"}));
    c.FindFolder("VMK-A")->last_sync = "2026-12-15 10:00:00";
    return Ok();
  }));
  EXPECT_EQ(runs, 2);
  auto loaded = LoadHostConfig(path_);
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_THAT(Names(loaded->config), ElementsAre("A", "By hand"));
  EXPECT_EQ(loaded->config.folders[0].last_sync, "2026-12-15 10:00:00");
  EXPECT_EQ(shared.Snapshot(), loaded->config);
}

TEST_F(SharedConfigFile, AFileReplacedDuringEveryTryIsAConflictAndStaysAsItsWriterLeftIt) {
  SharedConfig shared(ConfigWith({"A"}), path_);
  ASSERT_TRUE(shared.UpdateAndSave([](HostConfig&) { return Ok(); }));
  int runs = 0;
  const auto saved = shared.UpdateAndSave([&](HostConfig& c) {
    ReplaceLikeAnEditor(path_, ConfigWith({"A", "Edit " + std::to_string(runs++)}));
    c.folders.clear();
    return Ok();
  });
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error().Text(), HasSubstr("could not save host config: another program"));
  EXPECT_EQ(runs, SharedConfig::kSaveAttempts);
  const std::string last_edit = "Edit " + std::to_string(runs - 1);
  EXPECT_THAT(Names(LoadHostConfig(path_)->config), ElementsAre("A", last_edit));
  // The change given up is not kept: the next one starts from the last edit.
  ASSERT_TRUE(shared.UpdateAndSave([](HostConfig&) { return Ok(); }));
  EXPECT_THAT(Names(shared.Snapshot()), ElementsAre("A", last_edit));
}

// The host saving the last sync of a folder while an editor, in a tight loop, renames edit after
// edit over the file; each edit sets listen_port on what it read. No edit may vanish.
TEST_F(SharedConfigFile, EditsRenamedOverTheFileWhileTheHostSavesAreNeverLost) {
  SharedConfig host(ConfigWith({"Served"}), path_);
  ASSERT_TRUE(host.UpdateAndSave([](HostConfig& c) {
    c.listen_port = 0;
    return Ok();
  }));
  constexpr int kEdits = 300;
  constexpr int kSaves = 30;
  std::atomic<bool> editing = true;
  std::atomic<int> saves = 0;
  std::vector<int> lost;
  {
    std::jthread syncing([&] {
      for (int i = 0; editing; ++i) {
        if (host.UpdateAndSave([i](HostConfig& c) {
              c.FindFolder("VMK-Served")->last_sync = std::to_string(i);
              return Ok();
            })) {
          ++saves;
        }
      }
    });
    for (int i = 1; i <= kEdits || saves < kSaves; ++i) {
      // A save puts its file in by exchanging it with the one it read, and swaps back at once
      // when that was not the one there: a reader in that instant sees the host's file. Lost is
      // an edit that does not come back.
      std::optional<LoadedConfig> now;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      do {
        auto loaded = LoadHostConfig(path_);
        ASSERT_TRUE(loaded) << loaded.error().Text();
        now = std::move(*loaded);
      } while (now->config.listen_port != i - 1 && std::chrono::steady_clock::now() < deadline);
      if (now->config.listen_port != i - 1) lost.push_back(i - 1);
      now->config.listen_port = i;
      ReplaceLikeAnEditor(path_, now->config);
    }
    editing = false;
  }
  EXPECT_THAT(lost, ::testing::IsEmpty());
}

}  // namespace
}  // namespace velmora::config
