#include "host/registration_worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

#include "config/folder_service.h"
#include "fakes/coordination_recorder.h"
#include "support/host_process.h"

namespace velmora::host {
namespace {

namespace fs = std::filesystem;
using config::FolderEntry;
using config::HostConfig;
using fakes::CoordinationRecorder;
using fakes::HTTPResponse;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

FolderEntry Folder(std::string name, std::string key, std::string password = "pw") {
  return FolderEntry{
      .name = std::move(name), .sync_key = std::move(key), .password = std::move(password)};
}

// Holds every answer of the server back until the test lets them go.
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void WaitForWaiter() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ > 0; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

// A running host's record and file, its folder service and registration worker, and the
// coordination server they talk to. The file says port 9999 and another relay; the host
// serves port 18555 through "relay.example:7000", as it was started with.
class RegistrationWorkerTest : public ::testing::Test {
 protected:
  void Start(CoordinationRecorder::Reply reply = {}) {
    auto started = CoordinationRecorder::Start(dir_.Path() / "ca", std::move(reply));
    ASSERT_TRUE(started) << started.error().Text();
    server_ = std::move(*started);
    client_ = std::make_unique<cvserver::Client>(cvserver::kRequestLimit, stop_.get_token());
    HostConfig settings;
    settings.server_url = server_->URL();
    settings.listen_port = 9999;
    settings.relay_address = "changed.example:1";
    settings.folders = {Folder("Kept", "VMK-KEPT"), Folder("Gone", "VMK-GONE")};
    ASSERT_TRUE(config::SaveHostConfig(path_, settings));
    config_ = std::make_unique<config::SharedConfig>(HostConfig{}, path_);
    ASSERT_TRUE(config_->ReloadFromFile());
    worker_ = std::make_unique<RegistrationWorker>(*config_, *client_, stop_.get_token());
    worker_->Serve({.lan_address = "10.0.0.5",
                    .listen_port = 18555,
                    .relay_address = "relay.example:7000"});
    folders_ = std::make_unique<config::FolderService>(*config_, worker_.get());
  }

  // Replaces the file as another program does, starting from what it holds now.
  void EditFile(const std::function<void(HostConfig&)>& edit) {
    auto loaded = config::LoadHostConfig(path_);
    ASSERT_TRUE(loaded) << loaded.error().Text();
    edit(loaded->config);
    ASSERT_TRUE(config::SaveHostConfig(path_, loaded->config));
  }

  // Returns once everything queued so far has been worked off.
  void WaitIdle() {
    std::promise<void> idle;
    worker_->Queue({}, [&] { idle.set_value(); });
    idle.get_future().wait();
  }

  testing::TempDir dir_;
  const fs::path path_ = dir_.Path() / "host-config.json";
  // Before the server: its threads may still be in the gate when the test body ends.
  Gate gate_;
  std::stop_source stop_;
  std::unique_ptr<CoordinationRecorder> server_;
  std::unique_ptr<cvserver::Client> client_;
  std::unique_ptr<config::SharedConfig> config_;
  std::unique_ptr<RegistrationWorker> worker_;
  std::unique_ptr<config::FolderService> folders_;
};

TEST_F(RegistrationWorkerTest, AFileChangeUnregistersThenRegistersTheChangedThenAll) {
  Start();
  const fs::path target = dir_.Path() / "targets" / "new";
  EditFile([&](HostConfig& c) {
    c.RemoveFolder("VMK-GONE");
    c.folders.push_back({.name = "New",
                         .sync_key = "VMK-NEW",
                         .target_folder = target.string(),
                         .password = "secret"});
  });
  ASSERT_TRUE(folders_->TakeUpFileChange());
  WaitIdle();

  EXPECT_THAT(server_->Actions(),
              ElementsAre("unregister_host", "register_host", "register_host", "register_host"));
  const auto bodies = server_->Bodies();
  EXPECT_EQ(bodies[0]["sync_key"], "VMK-GONE");
  EXPECT_EQ(bodies[1], (json{{"action", "register_host"},
                             {"host_lan_ip", "10.0.0.5"},
                             {"host_port", 18555},
                             {"password", "secret"},
                             {"relay_address", "relay.example:7000"},
                             {"sync_key", "VMK-NEW"},
                             {"target_folder_name", "New"}}));
  EXPECT_EQ(bodies[2]["sync_key"], "VMK-KEPT");
  EXPECT_EQ(bodies[3]["sync_key"], "VMK-NEW");
  EXPECT_EQ(bodies[3]["host_port"], 18555);
  EXPECT_TRUE(fs::is_directory(target));
}

TEST_F(RegistrationWorkerTest, ItsOwnSavesAndUnchangedFoldersCallNobody) {
  Start();
  ASSERT_TRUE(config_->UpdateAndSave([](HostConfig& c) -> Result<void> {
    c.folders[0].last_sync = "2026-12-15 10:00:00";
    return {};
  }));
  ASSERT_TRUE(folders_->TakeUpFileChange());
  EditFile([](HostConfig& c) {
    c.folders[1].last_sync = "by hand";
    c.listen_port = 1234;
  });
  ASSERT_TRUE(folders_->TakeUpFileChange());
  WaitIdle();
  EXPECT_THAT(server_->Bodies(), IsEmpty());
  EXPECT_EQ(config_->FindFolder("VMK-GONE")->last_sync, "by hand");
}

// A removal or a new password counts for the next client at once, while the server calls of
// earlier changes still wait for a slow server; the window's answer comes after its own calls.
TEST_F(RegistrationWorkerTest, RevocationNeverWaitsBehindServerCalls) {
  Start([&](const json& body) {
    if (body.value("action", "") != "unregister_host") gate_.Wait();
    return HTTPResponse{.body = R"({"ok":true})"};
  });
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(folders_->Add({.label = "Add " + std::to_string(i),
                               .destination = (dir_.Path() / std::to_string(i)).string(),
                               .sync_key = "VMK-ADD" + std::to_string(i),
                               .password = "pw"}));
  }
  gate_.WaitForWaiter();
  bool reset_done = false;
  std::mutex mutex;
  ASSERT_TRUE(folders_->ResetPassword("VMK-KEPT", "new", [&] {
    std::lock_guard lock(mutex);
    reset_done = true;
  }));
  ASSERT_TRUE(folders_->Remove("VMK-GONE"));
  EXPECT_EQ(config_->FindFolder("VMK-KEPT")->password, "new");
  EXPECT_FALSE(config_->FindFolder("VMK-GONE"));
  {
    std::lock_guard lock(mutex);
    EXPECT_FALSE(reset_done);
  }
  gate_.Open();
  WaitIdle();
  EXPECT_TRUE(reset_done);
  const auto unregistered = server_->BodiesOf("unregister_host");
  ASSERT_EQ(unregistered.size(), 1u);
  EXPECT_EQ(unregistered[0]["sync_key"], "VMK-GONE");
}

TEST_F(RegistrationWorkerTest, TheStartsRoundGivesUpOnTheStop) {
  Start([&](const json&) {
    gate_.Wait();
    return HTTPResponse{.body = R"({"ok":true})"};
  });
  auto waited =
      std::async(std::launch::async, [&] { return worker_->RegisterAllAndWait(stop_.get_token()); });
  gate_.WaitForWaiter();
  stop_.request_stop();
  EXPECT_FALSE(waited.get());
  gate_.Open();
  worker_.reset();
  // The round ends at the stop: the second folder is never sent.
  EXPECT_EQ(server_->Bodies().size(), 1U);
}

}  // namespace
}  // namespace velmora::host
