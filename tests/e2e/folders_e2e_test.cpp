// The running host and its configuration file changed under it: by hand, with velmora-folders,
// broken, and by two writers at once. The host takes every change up without a restart and
// nobody's change is lost.
//
// The race of hand edits against the host's saves runs short in the test command (a tight loop
// of edits while twenty sessions finish). The long form sets the number of edits and their pace:
//   VELMORA_EDIT_RACE_EDITS=150 VELMORA_EDIT_RACE_PER_SECOND=30
//   tests/netns-run.sh build/tests/e2e/folders_e2e_test --gtest_filter='*Editor*'
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/strings.h"
#include "e2e/host_config_json.h"
#include "fakes/coordination_recorder.h"
#include "protocol/codec.h"
#include "support/host_process.h"
#include "support/test_client.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using fakes::CoordinationRecorder;
using nlohmann::json;
using protocol::MsgType;
using ::testing::HasSubstr;

constexpr const char* kServedKey = "VMK-5E4D-0000-0000-0001";
constexpr const char* kServedPassword = "served pw";
constexpr const char* kOtherKey = "VMK-5E4D-0000-0000-0002";
constexpr const char* kNewPassword = "new folder pw";
constexpr const char* kPasswordEnv = "VELMORA_FOLDERS_E2E_PW";

std::string ReadFileText(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

json ReadJSON(const fs::path& file) {
  std::ifstream in(file);
  return json::parse(in, nullptr, false);
}

std::int64_t FromEnvironment(const char* name, std::int64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::stoll(text) : fallback;
}

// How editors save: the whole text into a new file beside the old one, renamed over it.
void ReplaceLikeAnEditor(const fs::path& file, const std::string& text) {
  fs::path temp = file;
  temp += ".edit~";
  std::ofstream(temp, std::ios::trunc) << text;
  fs::rename(temp, file);
}

class HeadlessFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host and velmora-folders seal passwords with the key of one data folder.
    ::setenv("XDG_DATA_HOME", (dir_.Path() / "data").c_str(), 1);
    ::setenv(kPasswordEnv, kNewPassword, 1);
    auto started = CoordinationRecorder::Start(dir_.Path() / "ca");
    ASSERT_TRUE(started) << started.error().Text();
    server_ = std::move(*started);
  }

  std::string ConfigFor(const std::vector<TestFolder>& folders) const {
    return HostConfigJSON(folders, server_->URL());
  }

  void StartHost(const std::vector<TestFolder>& folders) {
    auto host = StartHeadlessHost(dir_, ConfigFor(folders));
    ASSERT_TRUE(host) << host.error().Text();
    host_.emplace(std::move(*host));
  }

  TestFolder Served() const {
    return {"Served", kServedKey, kServedPassword, (dir_.Path() / "served").string()};
  }

  fs::path ConfigPath() const { return dir_.Path() / "host-config.json"; }

  ProgramRun Folders(std::vector<std::string> args) {
    args.insert(args.begin(), {"-config", ConfigPath().string()});
    return RunToEnd(VELMORA_FOLDERS_BINARY, args, dir_.Path());
  }

  // Adds a folder with velmora-folders and returns its key.
  std::string AddWithCommand(const std::string& name) {
    const ProgramRun added =
        Folders({"add", name, (dir_.Path() / name).string(), "--password-env", kPasswordEnv});
    EXPECT_EQ(added.status, 0) << added.err;
    const ProgramRun key = Folders({"show-key", name});
    EXPECT_EQ(key.status, 0) << key.err;
    return std::string(TrimSpace(key.out));
  }

  // True once a register_host for `key` has arrived.
  bool WaitForRegistration(const std::string& key) {
    for (std::size_t n = 1; server_->WaitFor("register_host", n); ++n) {
      if (server_->BodiesOf("register_host")[n - 1]["sync_key"] == key) return true;
    }
    return false;
  }

  // One whole session with nothing to send; returns when the host has printed its line, which
  // it does after saving the folder's last sync.
  void SyncOnce(const std::string& key, const std::string& password) {
    auto client = TestClient::Connect(kTestPort);
    ASSERT_TRUE(client) << client.error().Text();
    const auto welcome = client->Authenticate(MakeHello(key, password, "laptop"));
    ASSERT_TRUE(welcome && welcome->success)
        << (welcome ? welcome->error_message : welcome.error().Text());
    ASSERT_TRUE(client->Send(MsgType::MsgManifest, protocol::ManifestMessage{}));
    ASSERT_TRUE(client->Read<protocol::SyncPlanResponse>(MsgType::MsgSyncPlan));
    ASSERT_TRUE(client->SendTransferDone());
    ASSERT_TRUE(client->Read<protocol::SummaryMessage>(MsgType::MsgSummary));
    // The host closes the connection once it has let the session go; only then may the next
    // client expect to get in.
    ASSERT_FALSE(client->ReadFrame());
    const auto line = host_->ReadLine();
    ASSERT_TRUE(line) << "no console line";
    ASSERT_THAT(*line, HasSubstr("[Success] Sync for folder"));
  }

  Result<protocol::AuthResponseMessage> Hello(const std::string& key, const std::string& password) {
    auto client = TestClient::Connect(kTestPort);
    if (!client) return Fail(std::move(client.error()));
    return client->Authenticate(MakeHello(key, password, "laptop"));
  }

  TempDir dir_;
  std::unique_ptr<CoordinationRecorder> server_;
  std::optional<HostProcess> host_;
};

TEST_F(HeadlessFolders, AnEditByHandWhileRunningSurvivesASync) {
  StartHost({Served()});
  json edited = ReadJSON(ConfigPath());
  edited["folders"].push_back({{"id", "2"},
                               {"name", "By hand"},
                               {"sync_key", kOtherKey},
                               {"password_enc", "hand pw"},
                               {"target_folder", (dir_.Path() / "byhand").string()}});
  // In place, as an editor that keeps the file's inode writes it; the session follows at once,
  // so its save may come before the host has seen the edit.
  std::ofstream(ConfigPath(), std::ios::trunc) << edited.dump(2);
  SyncOnce(kServedKey, kServedPassword);

  const json after = ReadJSON(ConfigPath());
  ASSERT_EQ(after["folders"].size(), 2u) << after.dump(2);
  EXPECT_NE(after["folders"][0]["last_sync"], "Never");
  EXPECT_EQ(after["folders"][1]["name"], "By hand");
  ASSERT_TRUE(WaitForRegistration(kOtherKey));
  const auto welcome = Hello(kOtherKey, "hand pw");
  ASSERT_TRUE(welcome) << welcome.error().Text();
  EXPECT_TRUE(welcome->success) << welcome->error_message;
}

TEST_F(HeadlessFolders, AFolderAddedWithTheCommandIsRegisteredAndServedWithoutARestart) {
  StartHost({Served()});
  const std::string key = AddWithCommand("Photos");
  ASSERT_TRUE(WaitForRegistration(key));
  const json registration = server_->BodiesOf("register_host").back();
  EXPECT_EQ(registration["password"], kNewPassword);
  SyncOnce(key, kNewPassword);
  EXPECT_TRUE(fs::is_directory(dir_.Path() / "Photos"));
  // The host's own saves since then keep the folder and its password.
  const ProgramRun listed = Folders({"list"});
  EXPECT_THAT(listed.out, HasSubstr(key));
  EXPECT_THAT(listed.out, ::testing::Not(HasSubstr(kNewPassword)));
}

TEST_F(HeadlessFolders, ARemovedFolderIsUnregisteredAndRefused) {
  StartHost({Served(), {"Other", kOtherKey, "other pw", (dir_.Path() / "other").string()}});
  const ProgramRun removed = Folders({"remove", kServedKey, "--yes"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  ASSERT_TRUE(server_->WaitFor("unregister_host", 1));
  EXPECT_EQ(server_->BodiesOf("unregister_host")[0]["sync_key"], kServedKey);

  const auto refused = Hello(kServedKey, kServedPassword);
  ASSERT_TRUE(refused) << refused.error().Text();
  EXPECT_FALSE(refused->success);
  EXPECT_EQ(refused->error_message,
            fmt::format("Sync Key {} is not registered on this Host", Quote(kServedKey)));
  SyncOnce(kOtherKey, "other pw");
}

TEST_F(HeadlessFolders, ABrokenEditIsReportedAndTheHostKeepsServingAndNeverSavesOverIt) {
  StartHost({Served()});
  const std::string broken = R"({"folders": [ {"name": "half written")";
  std::ofstream(ConfigPath(), std::ios::trunc) << broken;
  // Standard error is a file; poll it, with a bounded wait, for the host's report.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (host_->StderrText().find("invalid JSON") == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the polling interval
  }
  EXPECT_THAT(host_->StderrText(), HasSubstr("invalid JSON in host config"));

  SyncOnce(kServedKey, kServedPassword);
  std::ifstream in(ConfigPath());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), broken);
  const ProgramRun refused = Folders({"list"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("invalid JSON in host config"));
  const std::string report = host_->StderrText();
  EXPECT_EQ(report.find("invalid JSON"), report.rfind("invalid JSON")) << "reported twice";

  // Fixed, the file is taken up again.
  std::ofstream(ConfigPath(), std::ios::trunc)
      << ConfigFor({Served(), {"Other", kOtherKey, "other pw", (dir_.Path() / "other").string()}});
  ASSERT_TRUE(WaitForRegistration(kOtherKey));
  SyncOnce(kOtherKey, "other pw");
}

// A password reset to empty stays empty across a restart: the old one is refused, the empty
// one accepted.
TEST_F(HeadlessFolders, APasswordResetToEmptyStaysEmptyAfterARestart) {
  StartHost({Served()});
  const ProgramRun reset = Folders(
      {"reset-password", kServedKey, "--password-file", "/dev/null", "--allow-empty-password"});
  ASSERT_EQ(reset.status, 0) << reset.err;
  ASSERT_TRUE(host_->SendSignal(SIGTERM));
  ASSERT_TRUE(host_->WaitExit());
  host_.reset();
  auto restarted = StartHeadlessHost(dir_, ReadFileText(ConfigPath()));
  ASSERT_TRUE(restarted) << restarted.error().Text();
  host_.emplace(std::move(*restarted));

  const auto old_password = Hello(kServedKey, kServedPassword);
  ASSERT_TRUE(old_password) << old_password.error().Text();
  EXPECT_FALSE(old_password->success);
  const auto empty = Hello(kServedKey, "");
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_TRUE(empty->success) << empty->error_message;
}

TEST_F(HeadlessFolders, TwoWritersRacingLoseNothing) {
  StartHost({Served()});
  constexpr int kAdds = 8;
  constexpr int kSessions = 8;
  std::vector<std::string> added;
  {
    std::jthread syncing([&] {
      for (int i = 0; i < kSessions; ++i) SyncOnce(kServedKey, kServedPassword);
    });
    for (int i = 0; i < kAdds; ++i) added.push_back(AddWithCommand("Race" + std::to_string(i)));
  }
  const json after = ReadJSON(ConfigPath());
  ASSERT_EQ(after["folders"].size(), std::size_t{kAdds + 1}) << after.dump(2);
  EXPECT_EQ(after["folders"][0]["sync_key"], kServedKey);
  EXPECT_NE(after["folders"][0]["last_sync"], "Never");
  for (int i = 0; i < kAdds; ++i) {
    EXPECT_EQ(after["folders"][i + 1]["sync_key"], added[std::size_t(i)]);
  }
  ASSERT_TRUE(WaitForRegistration(added.back()));
  SyncOnce(added.front(), kNewPassword);
}

// Each edit sets turn_username, a setting the running host only keeps and writes back, to a new
// value; before the next edit the file must still hold it. Sessions finish meanwhile, and each
// saves its folder's last sync on top of whatever the file held a moment before.
TEST_F(HeadlessFolders, EditsSavedLikeAnEditorWhileSessionsFinishAreNeverLost) {
  const std::int64_t min_edits = FromEnvironment("VELMORA_EDIT_RACE_EDITS", 0);
  const std::int64_t per_second = FromEnvironment("VELMORA_EDIT_RACE_PER_SECOND", 0);
  constexpr int kMinSessions = 20;
  StartHost({Served()});

  std::atomic<int> sessions = 0;
  std::atomic<bool> editing = true;
  std::int64_t edits = 0;
  std::vector<std::int64_t> lost;
  {
    std::jthread syncing([&] {
      while (editing) {
        SyncOnce(kServedKey, kServedPassword);
        if (::testing::Test::HasFatalFailure()) return;
        ++sessions;
      }
    });
    const auto start = std::chrono::steady_clock::now();
    for (; edits < min_edits || sessions < kMinSessions; ++edits) {
      if (per_second > 0) {
        // The pace of the load, not an ordering: nothing waits for the host here.
        std::this_thread::sleep_until(start + edits * std::chrono::microseconds(1'000'000) /
                                                  per_second);
      }
      // A save puts its file in by exchanging it with the one it read, and swaps back at once
      // when that was not the one there: a reader in that instant sees the host's file. Lost is
      // an edit that does not come back.
      const std::string previous = "edit " + std::to_string(edits - 1);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      json file;
      do {
        file = ReadJSON(ConfigPath());
        ASSERT_FALSE(file.is_discarded());
      } while (edits > 0 && file["turn_username"] != previous &&
               std::chrono::steady_clock::now() < deadline);
      if (edits > 0 && file["turn_username"] != previous) lost.push_back(edits - 1);
      file["turn_username"] = "edit " + std::to_string(edits);
      ReplaceLikeAnEditor(ConfigPath(), file.dump(2));
    }
    editing = false;
  }
  std::cout << edits << " edits by hand while " << sessions << " sessions finished, "
            << lost.size() << " lost\n";
  EXPECT_THAT(lost, ::testing::IsEmpty());

  // Once the edits stop, a session's save keeps the last one and adds its own time.
  SyncOnce(kServedKey, kServedPassword);
  const json after = ReadJSON(ConfigPath());
  EXPECT_EQ(after["turn_username"], "edit " + std::to_string(edits - 1));
  EXPECT_NE(after["folders"][0]["last_sync"], "Never");
}

}  // namespace
}  // namespace velmora::testing
