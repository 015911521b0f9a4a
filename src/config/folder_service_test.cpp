/*
 * Runs FolderService against real files in a temporary home, with a fake queue in place of the
 * host's worker. The fixture saves a record with one folder, loads it into a SharedConfig and
 * builds the service on top; tests then compare the returned folder, the file, the running record
 * and the queued calls. The tests at the end need no service: they exercise CallsForChange and the
 * destination rules directly.
 */
#include "config/folder_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "config/config_lock.h"
#include "config/destination.h"
#include "support/config_files.h"
#include "support/scoped_key_home.h"

namespace velmora::config {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Keeps what the service queued for the server; `done` runs when the test says.
class QueuedCalls final : public ServerCallQueue {
 public:
  // Runs nothing itself, which lets a test look at the state between the save and the end of the
  // server calls.
  void Queue(ServerCalls calls, std::function<void()> done) override {
    calls_.push_back(std::move(calls));
    // An unset callback is stored too, so the two lists grow together.
    done_.push_back(std::move(done));
  }
  const std::vector<ServerCalls>& Calls() const { return calls_; }
  // Runs the callbacks in the order they were queued, then forgets them, so a second call does not
  // run them again. The recorded calls stay available.
  void FinishAll() {
    for (auto& done : done_) {
      if (done) done();
    }
    done_.clear();
  }

 private:
  std::vector<ServerCalls> calls_;
  std::vector<std::function<void()>> done_;
};

class FolderServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostConfig initial;
    initial.server_url = "https://coordination.test/syncconn/";
    initial.folders = {FolderEntry{.id = "1",
                                   .name = "Photos",
                                   .sync_key = "VMK-AAAA-0000-0000-0001",
                                   .target_folder = (Root() / "photos").string(),
                                   .last_sync = "Never",
                                   .password = "old pw"}};
    ASSERT_TRUE(SaveHostConfig(path_, initial));
    // Starts from an empty record and loads the file, so the running record is known to come from
    // what was saved and not from `initial`.
    config_ = std::make_unique<SharedConfig>(HostConfig{}, path_);
    ASSERT_TRUE(config_->ReloadFromFile());
    service_ = std::make_unique<FolderService>(*config_, &server_);
  }

  fs::path Root() const { return home_.Root(); }
  // Passes the checks as long as `destination` does. The key differs from kKey, so adding it
  // leaves the fixture's folder alone.
  AddFolderForm Form(const std::string& destination) const {
    return {.label = "New", .destination = destination, .sync_key = "VMK-NEW", .password = "pw"};
  }

  // Declared first because path_ is built from it. Members are destroyed in reverse order, so the
  // service goes before the record and the queue it refers to, and the home goes last.
  crypto::ScopedKeyHome home_;
  const fs::path path_ = home_.Root() / "host-config.json";
  QueuedCalls server_;
  std::unique_ptr<SharedConfig> config_;
  std::unique_ptr<FolderService> service_;
  static constexpr const char* kKey = "VMK-AAAA-0000-0000-0001";
};

// Makes one change of each kind in a row and inspects the results together, while the callbacks
// are still waiting.
TEST_F(FolderServiceTest, EachChangeIsSavedThenQueuesItsServerCalls) {
  int done = 0;
  const auto count = [&] { ++done; };
  const auto added = service_->Add(Form((Root() / "new").string()), count);
  ASSERT_TRUE(added) << added.error().text;
  EXPECT_TRUE(fs::is_directory(Root() / "new")) << "auto_create_folder makes it when added";
  ASSERT_TRUE(service_->Edit(kKey, {" Pictures ", (Root() / "pictures").string()}, count));
  EXPECT_TRUE(fs::is_directory(Root() / "pictures"));
  ASSERT_TRUE(service_->ResetPassword(kKey, "new pw", count));
  // Given in lower case on purpose: the key finds the folder stored as VMK-NEW.
  ASSERT_TRUE(service_->Remove("vmk-new", count));
  EXPECT_EQ(done, 0) << "done waits for the server calls";

  // Each change is in the file, and in the running record, before any server call is made.
  auto saved = LoadHostConfig(path_);
  ASSERT_TRUE(saved);
  // The fixture's folder plus the added one, less the removed one.
  ASSERT_EQ(saved->config.folders.size(), 1u);
  EXPECT_EQ(saved->config.folders[0].name, "Pictures");
  EXPECT_EQ(saved->config.folders[0].password, "new pw");
  EXPECT_EQ(config_->Snapshot().folders[0].password, "new pw");

  const auto& calls = server_.Calls();
  // One entry for each of the four changes, in the order they were made.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].register_folders.at(0).sync_key, "VMK-NEW");
  EXPECT_EQ(calls[1].register_folders.at(0).name, "Pictures");
  EXPECT_EQ(calls[2].register_folders.at(0).password, "new pw");
  // The server is given the key as it was stored, not as the caller spelled it.
  EXPECT_THAT(calls[3].unregister_keys, ElementsAre("VMK-NEW"));
  EXPECT_EQ(calls[3].unregister_url, "https://coordination.test/syncconn/");
  EXPECT_THAT(calls[3].register_folders, IsEmpty());
  for (const ServerCalls& c : calls) EXPECT_TRUE(c.register_all);
  server_.FinishAll();
  // Each change passed the same callback, so four runs mean that none was lost or doubled.
  EXPECT_EQ(done, 4);
}

TEST_F(FolderServiceTest, WithoutAWorkerDoneRunsOnceSaved) {
  // Shares the fixture's record but has no queue, as in a front end without a running host.
  FolderService alone(*config_, nullptr);
  bool done = false;
  ASSERT_TRUE(alone.ResetPassword(kKey, "x", [&] { done = true; }));
  // Nothing else runs in this test, so the callback must have run inside ResetPassword itself.
  EXPECT_TRUE(done);
}

// Every way a change can fail reports why and leaves the record, the file and the server
// alone.
TEST_F(FolderServiceTest, EveryFailureReportsAndChangesNothing) {
  fs::create_directories(Root() / "a file's parent");
  // An ordinary file standing where the cases below ask for a directory, either as the destination
  // or as a parent of it.
  std::ofstream(Root() / "a file's parent" / "file") << "x";
  const fs::path file = Root() / "a file's parent" / "file";
  // The string and the object are never closed, as if writing had stopped halfway.
  const std::string broken = R"({"folders": [ {"name": "half written)";
  const std::function<void(const fs::path&)> no_fault = [](const fs::path&) {};
  // Each case spoils the configuration with `fault`, tries one `change` and names the refusal
  // expected. The faults are a file that does not parse, a lock that cannot be taken and a
  // temporary file that cannot be written; with no_fault the refusal comes from the input itself.
  const struct {
    const char* name;
    std::function<void(const fs::path&)> fault;
    std::function<std::expected<FolderEntry, Refusal>(FolderService&)> change;
    std::string title;
    std::string text;
  } cases[] = {
      {"add, broken file", [&](const fs::path& p) { std::ofstream(p) << broken; },
       [&](FolderService& s) { return s.Add(Form((Root() / "n").string())); },
       "Configuration Not Saved", "invalid JSON in host config"},
      {"reset, broken file", [&](const fs::path& p) { std::ofstream(p) << broken; },
       [](FolderService& s) { return s.ResetPassword(kKey, "new"); }, "Configuration Not Saved",
       "host-config.json: invalid JSON"},
      {"remove, lock unavailable", [](const fs::path& p) {
         // A directory takes the place of the lock file, so it cannot be opened as one.
         fs::remove(LockPathFor(p));
         fs::create_directories(LockPathFor(p));
       },
       [](FolderService& s) { return s.Remove(kKey); }, "Configuration Not Saved",
       "could not lock host config"},
      {"edit, write fails", [](const fs::path& p) { fs::create_directories(p.string() + ".tmp/in the way"); },
       [&](FolderService& s) { return s.Edit(kKey, {"Renamed", (Root() / "photos").string()}); },
       "Configuration Not Saved", "could not create"},
      {"add, relative destination", no_fault,
       [](FolderService& s) { return s.Add({"X", "relative/dir", "VMK-X", ""}); },
       "Invalid Folder", "not an absolute path"},
      {"add, destination is a file", no_fault,
       [&](FolderService& s) { return s.Add({"X", file.string(), "VMK-X", ""}); },
       "Invalid Folder", "Not a directory"},
      {"add, below a file", no_fault,
       [&](FolderService& s) { return s.Add({"X", (file / "sub").string(), "VMK-X", ""}); },
       "Invalid Folder", "Not a directory"},
      {"add, no destination", no_fault,
       [](FolderService& s) { return s.Add({"X", " ", "VMK-X", ""}); }, "Folder Required",
       "Please select a destination folder."},
      {"edit, moved to a file", no_fault,
       [&](FolderService& s) { return s.Edit(kKey, {"", file.string()}); }, "Invalid Folder",
       "Not a directory"},
      {"edit, unknown key", no_fault,
       [&](FolderService& s) { return s.Edit("VMK-NONE", {"", (Root() / "x").string()}); },
       "Folder Not Found", "No folder has the sync key \"VMK-NONE\"."},
      {"add, days below 0", no_fault,
       [&](FolderService& s) {
         // The last value is keep_versions_days. The destination would be usable, so the days are
         // the one thing left to refuse.
         return s.Add({"X", (Root() / "x").string(), "VMK-X", "", -1});
       },
       "Invalid Versions Setting", "not -1."},
      {"edit, days past a hundred years", no_fault,
       [&](FolderService& s) { return s.Edit(kKey, {"Photos", "/srv/photos", 36501}); },
       "Invalid Versions Setting", "not 36501."},
      {"reset, unknown key", no_fault,
       [](FolderService& s) { return s.ResetPassword("VMK-NONE", ""); }, "Folder Not Found", ""},
      {"remove, unknown key", no_fault, [](FolderService& s) { return s.Remove("VMK-NONE"); },
       "Folder Not Found", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh home for each case keeps one fault from reaching the next. Destinations in the
    // changes still lie below the fixture's own Root().
    crypto::ScopedKeyHome home;
    const fs::path path = home.Root() / "host-config.json";
    HostConfig initial;
    initial.folders = {FolderEntry{
        .name = "Photos", .sync_key = kKey, .target_folder = "/srv/photos", .password = "old"}};
    ASSERT_TRUE(SaveHostConfig(path, initial));
    SharedConfig config(HostConfig{}, path);
    // Loaded while the file is still good, so the fault below meets a service that already holds a
    // valid record.
    ASSERT_TRUE(config.ReloadFromFile());
    const HostConfig before = config.Snapshot();
    c.fault(path);
    // Read after the fault: a file that was broken must come out just as broken, not replaced by
    // the running record.
    const std::string file_before = ReadFile(path);

    QueuedCalls server;
    FolderService service(config, &server);
    const auto changed = c.change(service);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().title, c.title);
    EXPECT_THAT(changed.error().text, HasSubstr(c.text));
    // The record in memory must not run ahead of a file that was not written.
    EXPECT_EQ(config.Snapshot(), before);
    EXPECT_EQ(ReadFile(path), file_before);
    // A failed change must not reach the server, since the calls are queued only after a save.
    EXPECT_THAT(server.Calls(), IsEmpty());
  }
}

TEST_F(FolderServiceTest, APasswordResetToEmptyStaysEmptyAfterAReload) {
  ASSERT_TRUE(service_->ResetPassword(kKey, ""));
  // Loads the file afresh, so the check does not depend on what the running record remembers.
  auto reloaded = LoadHostConfig(path_);
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->config.folders[0].password, "");
  EXPECT_EQ(reloaded->config.folders[0].password_enc, "");

  // A password that could not be opened is still kept as it is stored.
  std::string stored = ReadFile(path_);
  const auto at = stored.find(R"("password_enc": "")");
  // The line edited below must really be in the file, or the replacement would work on a wrong
  // position.
  ASSERT_NE(at, std::string::npos);
  // 18 is the length of the text searched for: 14 characters for the quoted name, the colon, a
  // space and two quotes.
  stored.replace(at, 18, R"("password_enc": "ENC:LOCAL:damaged")");
  std::ofstream(path_, std::ios::trunc) << stored;
  // Changes only the label and destination, yet saves the whole file, so the damaged value has to
  // survive being loaded and written again.
  ASSERT_TRUE(service_->Edit(kKey, {"Renamed", (Root() / "photos").string()}));
  EXPECT_THAT(ReadFile(path_), HasSubstr(R"("password_enc": "ENC:LOCAL:damaged")"));
}

TEST_F(FolderServiceTest, AStoredDestinationIsKeptAsItIsWhenOnlyTheLabelChanges) {
  // Written through the record directly, because the service would refuse a relative path as a new
  // destination.
  ASSERT_TRUE(config_->UpdateAndSave([](HostConfig& c) -> Result<void> {
    c.folders[0].target_folder = "legacy\\relative";
    return {};
  }));
  // The destination is the same text as stored, so Edit skips the check for new ones and does not
  // let a failure to prepare it stop the new label.
  const auto edited = service_->Edit(kKey, {"Renamed", "legacy\\relative"});
  ASSERT_TRUE(edited) << edited.error().text;
  EXPECT_EQ(edited->name, "Renamed");
}

// The window's edit dialog gives no days, and must not turn versions off by saving a label.
TEST_F(FolderServiceTest, KeepVersionsDaysAreSavedByAddAndChangedOnlyByAnEditThatGivesThem) {
  // Reads from the file and not the running record. A missing folder gives -1, which cannot be
  // mistaken for a stored 0.
  const auto days_in_file = [&](std::string_view key) -> std::int64_t {
    auto loaded = LoadHostConfig(path_);
    EXPECT_TRUE(loaded);
    const FolderEntry* folder = loaded ? loaded->config.FindFolder(key) : nullptr;
    return folder != nullptr ? folder->keep_versions_days : -1;
  };
  AddFolderForm form = Form((Root() / "new").string());
  form.keep_versions_days = 30;
  const auto added = service_->Add(form);
  ASSERT_TRUE(added) << added.error().text;
  EXPECT_EQ(added->keep_versions_days, 30);
  EXPECT_EQ(days_in_file("VMK-NEW"), 30);

  const std::string target = (Root() / "new").string();
  // Two values leave the optional days absent, so the stored 30 must remain.
  ASSERT_TRUE(service_->Edit("VMK-NEW", {"Renamed", target}));
  EXPECT_EQ(days_in_file("VMK-NEW"), 30);
  ASSERT_TRUE(service_->Edit("VMK-NEW", {"Renamed", target, 7}));
  EXPECT_EQ(days_in_file("VMK-NEW"), 7);
  // Here 0 is a given value, unlike the absent one above, and replaces the 7.
  ASSERT_TRUE(service_->Edit("VMK-NEW", {"Renamed", target, 0}));
  EXPECT_EQ(days_in_file("VMK-NEW"), 0);
  // Searches the whole file, so neither folder may carry the setting.
  EXPECT_EQ(ReadFile(path_).find("keep_versions_days"), std::string::npos)
      << "0 is written as a folder without the setting";
  EXPECT_EQ(days_in_file(kKey), 0) << "the other folder is left alone";
}

TEST_F(FolderServiceTest, AFileChangeIsTakenUpAtOnceAndItsCallsQueued) {
  // Stands for an edit by hand: the copy is changed and saved without telling the running record,
  // which learns of it only through TakeUpFileChange.
  HostConfig by_hand = config_->Snapshot();
  by_hand.folders.clear();
  by_hand.listen_port = 9999;
  ASSERT_TRUE(SaveHostConfig(path_, by_hand));
  ASSERT_TRUE(service_->TakeUpFileChange());
  EXPECT_THAT(config_->Snapshot().folders, IsEmpty());
  // The removed folder alone accounts for the calls; the changed port adds none.
  ASSERT_EQ(server_.Calls().size(), 1u);
  EXPECT_THAT(server_.Calls()[0].unregister_keys, ElementsAre(kKey));

  // An opening brace alone is not valid JSON, so this change of the file cannot be loaded.
  std::ofstream(path_, std::ios::trunc) << "{";
  const auto broken = service_->TakeUpFileChange();
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error().Text(), HasSubstr("invalid JSON in host config"));
  // The file is still broken but has not changed since it was reported, so the second attempt
  // succeeds with nothing to take up.
  EXPECT_TRUE(service_->TakeUpFileChange()) << "reported once per change";
  // Still the one set from the removal: neither attempt on the broken file queued anything.
  EXPECT_EQ(server_.Calls().size(), 1u);
}

// The default password is the same for each folder, so two of them differ in it only where a test
// says so.
FolderEntry Folder(std::string name, std::string key, std::string password = "pw") {
  return FolderEntry{
      .name = std::move(name), .sync_key = std::move(key), .password = std::move(password)};
}

// Registrations send the port and relay address the host serves until it restarts, so only
// what the server is told about a folder, or which server that is, leads to calls.
TEST(CallsForChange, FindsWhatTheServerMustBeToldAbout) {
  HostConfig before;
  // Three folders with keys and one without, which must not appear in any list of calls.
  before.folders = {Folder("A", "VMK-A"), Folder("B", "VMK-B"), Folder("C", "VMK-C"),
                    Folder("Keyless", "")};
  // Each case edits a copy of `before` and lists the keys expected to be registered and
  // unregistered, in the order the folders have in their record.
  const struct {
    const char* name;
    std::function<void(HostConfig&)> edit;
    std::vector<std::string> registered;
    std::vector<std::string> unregistered;
  } cases[] = {
      {"nothing", [](HostConfig&) {}, {}, {}},
      {"only what the server is not told",
       [](HostConfig& c) {
         // None of these is compared between the two records, not even the destination. The
         // keyless folder is renamed to show that it is passed over before names are looked at.
         c.folders[0].last_sync = "2026-12-15 10:00:00";
         c.folders[0].password_enc = "ENC:LOCAL:other salt";
         c.folders[1].target_folder = "/elsewhere";
         c.folders[3].name = "Still keyless";
         c.allow_delete = false;
       },
       {},
       {}},
      {"settings that apply at the next start",
       [](HostConfig& c) {
         // These differ between the records, yet CallsForChange does not read them.
         c.listen_port = 1;
         c.relay_address = "relay:1";
         c.discovery_port = 2;
       },
       {},
       {}},
      {"added", [](HostConfig& c) { c.folders.push_back(Folder("D", "VMK-D")); }, {"VMK-D"}, {}},
      {"removed", [](HostConfig& c) { c.folders.erase(c.folders.begin() + 1); }, {}, {"VMK-B"}},
      {"renamed and new password",
       [](HostConfig& c) {
         // One folder changes by name and another by password: either is enough, and the folder
         // between them stays out of the list.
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
      {"another server",
       [](HostConfig& c) { c.server_url = "https://other.test/syncconn/"; },
       {"VMK-A", "VMK-B", "VMK-C"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostConfig after = before;
    c.edit(after);
    const ServerCalls calls = CallsForChange(before, after);
    std::vector<std::string> registered;
    // Reduced to keys, since the table names folders by key alone.
    for (const FolderEntry& f : calls.register_folders) registered.push_back(f.sync_key);
    EXPECT_EQ(registered, c.registered);
    EXPECT_EQ(calls.unregister_keys, c.unregistered);
    // Registering all folders again follows exactly when either list has an entry.
    EXPECT_EQ(calls.register_all, !c.registered.empty() || !c.unregistered.empty());
  }
}

// Covers when PrepareDestination creates a directory: at registration this depends on the setting,
// while at admission and on an edit it happens even with the setting off.
TEST(Destination, MadeAtRegistrationOnlyWithAutoCreate) {
  crypto::ScopedKeyHome home;
  const struct {
    DestinationMoment moment;
    bool auto_create;
    bool made;
  } cases[] = {
      {DestinationMoment::registration, false, false},
      {DestinationMoment::registration, true, true},
      {DestinationMoment::admission, false, true},
      {DestinationMoment::edit, false, true},
  };
  int i = 0;
  for (const auto& c : cases) {
    // A new number for each case keeps a directory made earlier from passing for this one. Two
    // levels are missing, so the parent has to be made as well.
    const fs::path dir = home.Root() / std::to_string(i++) / "deeper";
    // Succeeds even where nothing is made: leaving the directory out at registration is not an
    // error.
    ASSERT_TRUE(PrepareDestination(dir.string(), c.moment, c.auto_create));
    // `i` has already moved on, so the message counts cases from 1.
    EXPECT_EQ(fs::is_directory(dir), c.made) << i;
  }
  EXPECT_TRUE(PrepareDestination("", DestinationMoment::edit));
  std::ofstream(home.Root() / "file") << "x";
  // A file at the path is an error, not something to be replaced.
  EXPECT_FALSE(PrepareDestination((home.Root() / "file").string(), DestinationMoment::admission));
}

TEST(Destination, ANewOneIsAbsoluteAndADirectoryOrCreatable) {
  crypto::ScopedKeyHome home;
  std::ofstream(home.Root() / "file") << "x";
  // No value means that the destination can be used; a refusal is what comes back otherwise.
  EXPECT_EQ(CheckNewDestination(home.Root().string()), std::nullopt);
  // Neither level exists yet, and that alone is no reason to refuse.
  EXPECT_EQ(CheckNewDestination((home.Root() / "not" / "yet").string()), std::nullopt);
  // The "~" is not expanded, so "~/x" counts as relative. The last two paths are absolute but end
  // at a file or lead through one, where no directory can be made.
  for (const std::string& bad : {std::string("relative/dir"), std::string("~/x"), std::string(""),
                                 (home.Root() / "file").string(),
                                 (home.Root() / "file" / "below").string()}) {
    const auto refusal = CheckNewDestination(bad);
    ASSERT_TRUE(refusal) << bad;
    EXPECT_EQ(refusal->title, "Invalid Folder");
  }
}

}  // namespace
}  // namespace velmora::config
