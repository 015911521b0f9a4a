/*
 * Checks folder lookup, replacement, removal and key listing on in-memory records, and the choice
 * of the default config path. The folder tests mostly start from one shared list whose keys differ
 * in case and white space and include a duplicate, and they compare ids to see which entry was
 * touched. The path tests pass in the executable, the install directory and the environment,
 * except for one that asks about the running test binary.
 */
#include "config/host_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config_path.h"

namespace velmora::config {
namespace {

using ::testing::ElementsAre;

// Only the id and key are set; the other fields keep their defaults, so whole records can be
// compared with ==.
FolderEntry Folder(std::string id, std::string key) {
  return FolderEntry{.id = std::move(id), .sync_key = std::move(key)};
}

std::vector<std::string> Ids(const HostConfig& config) {
  std::vector<std::string> out;
  for (const auto& f : config.folders) out.push_back(f.id);
  return out;
}

// The second key needs both trimming and upper-casing to match "VMK-BBBB". The last two are equal
// once normalized, so "c" must win over "c2" by its position.
HostConfig ThreeFolders() {
  HostConfig config;
  config.folders = {Folder("a", "VMK-AAAA"), Folder("b", " vmk-bbbb\t"), Folder("c", "VMK-CCCC"),
                    Folder("c2", "vmk-cccc")};
  return config;
}

// `id` null: no folder matches `key`.
void ExpectFound(const HostConfig& config, std::string_view key, const char* id) {
  const FolderEntry* found = config.FindFolder(key);
  if (id == nullptr) {
    EXPECT_EQ(found, nullptr) << key;
  } else {
    // ASSERT leaves this function on failure, so a null `found` is never dereferenced below. The
    // key is printed to tell which table row failed.
    ASSERT_NE(found, nullptr) << key;
    EXPECT_EQ(found->id, id) << key;
  }
}

// "VMK-AAA" and "VMK-AAAAA" are one character shorter and longer than a stored key, which rules
// out matching by prefix. The empty key finds nothing because no folder in this list has an empty
// key.
TEST(FindFolder, MatchesTrimmedUpperCasedKeysFirstMatchWins) {
  const struct {
    std::string_view key;
    const char* id;  // null: no match
  } cases[] = {
      {"VMK-AAAA", "a"},  {"  vmk-aaaa\r\n", "a"}, {"VMK-BBBB", "b"},
      {"vMk-BbBb ", "b"}, {"vmk-cccc", "c"},       {"VMK-DDDD", nullptr},
      {"", nullptr},      {"VMK-AAA", nullptr},    {"VMK-AAAAA", nullptr},
  };
  HostConfig config = ThreeFolders();
  for (const auto& c : cases) ExpectFound(config, c.key, c.id);
  // The entry itself, not a copy: a change through it is a change of the record.
  config.FindFolder("vmk-aaaa")->last_sync = "2024-01-02 03:04:05";
  EXPECT_EQ(config.folders[0].last_sync, "2024-01-02 03:04:05");
}

// Keys pasted from mail or chat carry Unicode spaces at their ends; a key chosen by hand may hold
// letters beyond ASCII, in either case.
TEST(FindFolder, IgnoresUnicodeSpacesAndCase) {
  HostConfig config;
  // Here the stored keys themselves need normalizing: one ends in a no-break space, the other
  // holds a lower-case letter beyond ASCII.
  config.folders = {Folder("a", "VMK-AAAA\u00a0"), Folder("e", "vmk-\u00e9")};
  const struct {
    std::string_view key;
    const char* id;  // null: no match
  } cases[] = {
      {"VMK-AAAA\u00a0", "a"},    {"\u3000vmk-aaaa\u202f\u2028", "a"}, {"VMK-\u00c9 ", "e"},
      {"VMK\u00a0AAAA", nullptr}, {"VMK-AAAA\u200b", nullptr},
  };
  for (const auto& c : cases) ExpectFound(config, c.key, c.id);
}

TEST(AddOrUpdateFolder, ReplacesTheMatchInPlaceElseAppends) {
  HostConfig config = ThreeFolders();
  config.AddOrUpdateFolder(Folder("b-new", "VMK-BBBB"));
  EXPECT_THAT(Ids(config), ElementsAre("a", "b-new", "c", "c2"));
  // The new entry's spelling of the key replaces the stored " vmk-bbbb\t" too.
  EXPECT_EQ(config.folders[1].sync_key, "VMK-BBBB");

  // Only the first of two matching entries is replaced.
  config.AddOrUpdateFolder(Folder("c-new", " Vmk-Cccc "));
  EXPECT_THAT(Ids(config), ElementsAre("a", "b-new", "c-new", "c2"));

  config.AddOrUpdateFolder(Folder("d", "VMK-DDDD"));
  EXPECT_THAT(Ids(config), ElementsAre("a", "b-new", "c-new", "c2", "d"));
}

TEST(RemoveFolder, RemovesFirstMatchKeepingOrder) {
  HostConfig config = ThreeFolders();
  EXPECT_FALSE(config.RemoveFolder("VMK-EEEE"));
  // Compares the whole record, so a removal that finds nothing must leave each field as it was.
  EXPECT_EQ(config, ThreeFolders());

  EXPECT_TRUE(config.RemoveFolder("vmk-aaaa "));
  EXPECT_THAT(Ids(config), ElementsAre("b", "c", "c2"));
  // Each call removes one entry: the first takes "c", and the same key then reaches "c2".
  EXPECT_TRUE(config.RemoveFolder("VMK-CCCC"));
  EXPECT_THAT(Ids(config), ElementsAre("b", "c2"));
  EXPECT_TRUE(config.RemoveFolder("VMK-CCCC"));
  EXPECT_THAT(Ids(config), ElementsAre("b"));
}

TEST(GetAllSyncKeys, NonEmptyKeysAsStoredInListOrder) {
  HostConfig config = ThreeFolders();
  // The keyless folder goes between two others, so the test shows that it is skipped without
  // disturbing the order around it.
  config.folders.insert(config.folders.begin() + 1, Folder("empty", ""));
  EXPECT_THAT(config.GetAllSyncKeys(),
              ElementsAre("VMK-AAAA", " vmk-bbbb\t", "VMK-CCCC", "vmk-cccc"));
  EXPECT_THAT(HostConfig{}.GetAllSyncKeys(), ElementsAre());
}

TEST(DefaultConfigPath, SitsBesideTheRunningExecutable) {
  // Resolves the link to the running test binary, so the expected path holds wherever the test was
  // built.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(DefaultConfigPath(), (exe.parent_path() / "host-config.json").string());
}

TEST(DefaultConfigPath, InstalledProgramsUseTheUsersConfigurationDirectory) {
  const struct {
    const char* name;
    const char* executable;
    std::optional<std::string> config_home;
    std::optional<std::string> home;
    const char* expected;
  } cases[] = {
      {"build tree", "/work/build/velmora-host", "/home/a/.cfg", "/home/a",
       "/work/build/host-config.json"},
      {"installed, XDG_CONFIG_HOME", "/usr/local/bin/velmora-host", "/home/a/.cfg", "/home/a",
       "/home/a/.cfg/velmora-host/host-config.json"},
      {"installed, relative XDG_CONFIG_HOME", "/usr/local/bin/velmora-host", "cfg", "/home/a",
       "/home/a/.config/velmora-host/host-config.json"},
      {"installed, HOME only", "/usr/local/bin/velmora-host", std::nullopt, "/home/a",
       "/home/a/.config/velmora-host/host-config.json"},
      {"installed, neither", "/usr/local/bin/velmora-host", std::nullopt, std::nullopt,
       "/usr/local/bin/host-config.json"},
  };
  for (const auto& c : cases) {
    // Stands in for the process environment, so the results do not depend on the machine running
    // the test. An empty optional means the variable is unset.
    const auto env = [&c](std::string_view name) -> std::optional<std::string> {
      return name == "XDG_CONFIG_HOME" ? c.config_home : name == "HOME" ? c.home : std::nullopt;
    };
    EXPECT_EQ(DefaultConfigPathFor(c.executable, "/usr/local/bin/", env), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace velmora::config
