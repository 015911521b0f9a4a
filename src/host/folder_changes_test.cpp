/*
 * Tests the comparison of two configurations by itself, then the whole reaction to a changed file.
 * The comparison runs through a table of edits to one starting configuration. The reaction tests
 * share a fixture with a real file and a recording server: a test edits the file, triggers the
 * reaction, and checks the recorded requests, the configuration in memory and the report text.
 */
#include "host/folder_changes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "fakes/coordination_recorder.h"
#include "host/presence.h"
#include "support/host_process.h"

namespace velmora::host {
namespace {

namespace fs = std::filesystem;
using config::FolderEntry;
using config::HostConfig;
using fakes::CoordinationRecorder;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

FolderEntry Folder(std::string name, std::string key, std::string password = "pw") {
  return FolderEntry{
      .name = std::move(name), .sync_key = std::move(key), .password = std::move(password)};
}

// Keeps the list's order and any repeats, so comparing the result checks the order of registration
// as well as its content.
std::vector<std::string> KeysOf(const std::vector<FolderEntry>& folders) {
  std::vector<std::string> keys;
  for (const FolderEntry& f : folders) keys.push_back(f.sync_key);
  return keys;
}

TEST(CompareFolders, FindsWhatTheServerMustBeToldAbout) {
  HostConfig before;
  before.folders = {Folder("A", "VMK-A"), Folder("B", "VMK-B"), Folder("C", "VMK-C"),
                    Folder("Keyless", "")};
  // Each row names an edit and the keys expected in the two lists after it. A folder can appear in
  // one list, in neither, or, when re-keyed, under its new key in the first and its old key in the
  // second.
  const struct {
    const char* name;
    std::function<void(HostConfig&)> edit;
    std::vector<std::string> registered;
    std::vector<std::string> unregistered;
  } cases[] = {
      {"nothing", [](HostConfig&) {}, {}, {}},
      {"only what the server is not told",
       [](HostConfig& c) {
         c.folders[0].last_sync = "2026-12-15 10:00:00";
         c.folders[0].password_enc = "ENC:LOCAL:other salt";
         c.folders[1].target_folder = "/elsewhere";
         // A name normally counts as a change, but a folder with an empty key is skipped before
         // names are compared.
         c.folders[3].name = "Still keyless";
         c.allow_delete = false;
       },
       {},
       {}},
      {"added", [](HostConfig& c) { c.folders.push_back(Folder("D", "VMK-D")); }, {"VMK-D"}, {}},
      {"removed", [](HostConfig& c) { c.folders.erase(c.folders.begin() + 1); }, {}, {"VMK-B"}},
      {"renamed and new password",
       [](HostConfig& c) {
         // A new name alone and a new password alone must each be enough; B, between them, is
         // untouched and stays out.
         c.folders[0].name = "A2";
         c.folders[2].password = "new";
       },
       {"VMK-A", "VMK-C"},
       {}},
      {"re-keyed", [](HostConfig& c) { c.folders[1].sync_key = "VMK-B2"; }, {"VMK-B2"}, {"VMK-B"}},
      {"key in other case is the same folder",
       [](HostConfig& c) { c.folders[0].sync_key = " vmk-a "; },
       {},
       {}},
      {"server settings",
       [](HostConfig& c) { c.relay_address = "relay:1"; },
       {"VMK-A", "VMK-B", "VMK-C"},
       {}},
  };
  for (const auto& c : cases) {
    // A fresh copy for each row, so no edit carries over into the next.
    HostConfig after = before;
    c.edit(after);
    // The row with " vmk-a " gives two empty lists only if FindFolder disregards case and
    // surrounding spaces, whichever configuration is searched.
    const FolderChanges changes = CompareFolders(before, after);
    EXPECT_EQ(KeysOf(changes.to_register), c.registered) << c.name;
    EXPECT_EQ(changes.to_unregister, c.unregistered) << c.name;
  }
}

// A running host's record and file, the coordination server, and the reaction to a changed file.
class ConfigReaction : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = CoordinationRecorder::Start(dir_.Path() / "ca");
    ASSERT_TRUE(started) << started.error().Text();
    server_ = std::move(*started);
    client_ = std::make_unique<cvserver::Client>();
    HostConfig settings;
    settings.server_url = server_->URL();
    settings.folders = {Folder("Kept", "VMK-KEPT"), Folder("Gone", "VMK-GONE")};
    settings.auto_create_folder = true;
    config_ = std::make_shared<config::SharedConfig>(settings, path_);
    // An update that changes nothing still saves, which puts the file in place for the tests to
    // edit.
    ASSERT_TRUE(config_->UpdateAndSave([](HostConfig&) -> Result<void> { return {}; }));
    // Takes up the saved file before a test touches it, so that a later React has only the test's
    // own edit to deal with.
    ASSERT_TRUE(config_->ReloadFromFile());
  }

  // Replaces the file as another program does, starting from what it holds now.
  void EditFile(const std::function<void(HostConfig&)>& edit) {
    auto loaded = config::LoadHostConfig(path_);
    ASSERT_TRUE(loaded) << loaded.error().Text();
    edit(loaded->config);
    ASSERT_TRUE(config::SaveHostConfig(path_, loaded->config));
  }

  void React() {
    // Both the single registrations and the callback's full round get the same address and client,
    // so the recorder sees them as one sequence.
    ReactToConfigFileChange(
        *config_, "10.0.0.5", *client_,
        [this] { registerAllFolders(*config_, "10.0.0.5", *client_); }, report_);
  }

  std::string Reported() {
    // `report_` is buffered and the file is read back through a separate stream, which would miss
    // text not yet flushed.
    std::fflush(report_);
    std::ifstream in(dir_.Path() / "report.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Must stay the first member: `path_` and `report_` are initialized from it, and since members
  // are destroyed in reverse order, the directory goes after everything that uses it.
  testing::TempDir dir_;
  const fs::path path_ = dir_.Path() / "host-config.json";
  std::unique_ptr<CoordinationRecorder> server_;
  std::unique_ptr<cvserver::Client> client_;
  std::shared_ptr<config::SharedConfig> config_;
  std::FILE* report_ = std::fopen((dir_.Path() / "report.txt").c_str(), "w");
  ~ConfigReaction() override { std::fclose(report_); }
};

TEST_F(ConfigReaction, RemovesThenRegistersTheChangedFolderThenAllAndCreatesDestinations) {
  const fs::path target = dir_.Path() / "targets" / "new";
  EditFile([&](HostConfig& c) {
    c.RemoveFolder("VMK-GONE");
    c.folders.push_back({.name = "New",
                         .sync_key = "VMK-NEW",
                         .target_folder = target.string(),
                         .password = "secret"});
  });
  React();

  // One removal, one registration for the new folder, then two from the full round over the
  // folders that remain.
  EXPECT_THAT(server_->Actions(),
              ElementsAre("unregister_host", "register_host", "register_host", "register_host"));
  const auto bodies = server_->Bodies();
  EXPECT_EQ(bodies[0]["sync_key"], "VMK-GONE");
  EXPECT_EQ(bodies[1]["sync_key"], "VMK-NEW");
  EXPECT_EQ(bodies[1]["password"], "secret");
  EXPECT_EQ(bodies[1]["host_lan_ip"], "10.0.0.5");
  // The full round starts here and follows the configuration's order, with the appended folder
  // last.
  EXPECT_EQ(bodies[2]["sync_key"], "VMK-KEPT");
  EXPECT_EQ(bodies[3]["sync_key"], "VMK-NEW");
  // The reaction makes no directories itself; this one comes from the registerAllFolders callback.
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_FALSE(config_->FindFolder("VMK-GONE"));
  EXPECT_EQ(config_->FindFolder("VMK-NEW")->password, "secret");
  EXPECT_THAT(Reported(), IsEmpty());
}

TEST_F(ConfigReaction, ItsOwnSavesAndUnchangedFoldersCallNobody) {
  // The host's own save changes the file too, and the reaction to it must stay silent.
  ASSERT_TRUE(config_->UpdateAndSave([](HostConfig& c) -> Result<void> {
    c.folders[0].last_sync = "2026-12-15 10:00:00";
    return {};
  }));
  React();
  // A real outside edit, but to a field CompareFolders does not look at, so both lists are empty
  // and the full round is skipped as well.
  EditFile([](HostConfig& c) { c.folders[1].last_sync = "by hand"; });
  React();
  EXPECT_THAT(server_->Bodies(), IsEmpty());
  // No server call does not mean the edit was ignored: the new value must be in memory.
  EXPECT_EQ(config_->FindFolder("VMK-GONE")->last_sync, "by hand");
}

TEST_F(ConfigReaction, ABrokenFileIsReportedOnceAndChangesNothing) {
  // The temporary stream closes at the end of this statement, so the cut-off JSON is on disk
  // before the reaction reads it.
  std::ofstream(path_) << R"({"folders": [)";
  React();
  // The file has not changed since the first reaction, so this one must add nothing to the report.
  React();
  EXPECT_THAT(server_->Bodies(), IsEmpty());
  EXPECT_EQ(config_->Snapshot().folders.size(), 2u);
  const std::string text = Reported();
  EXPECT_THAT(text, HasSubstr("invalid JSON in host config"));
  // Equal first and last positions mean a single occurrence; the check above rules out both being
  // npos.
  EXPECT_EQ(text.find("invalid JSON"), text.rfind("invalid JSON")) << text;
}

}  // namespace
}  // namespace velmora::host
