// A manager window on the offscreen platform with its host around it: the shared configuration
// in a scratch directory with its own key home, the folder service, a stand-in for the host's
// registration worker that holds each change's server calls until the test answers them, a
// coordination server on loopback for the port check, and an exit hook that notes its calls.
#pragma once

#include <gtest/gtest.h>

#include <QPushButton>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <vector>

#include "config/folder_service.h"
#include "fakes/coordination_recorder.h"
#include "gui/folder_table.h"
#include "gui/gui_test_support.h"
#include "gui/manager_window.h"
#include "support/host_process.h"
#include "support/scoped_key_home.h"

namespace velmora::gui::guitest {

// Keeps the server calls of each change. Answers them at once unless held; held ones are
// answered by Answer(), from another thread as the worker would.
class HeldServerCalls final : public config::ServerCallQueue {
 public:
  explicit HeldServerCalls(std::filesystem::path config_path) : path_(std::move(config_path)) {}

  void Queue(config::ServerCalls calls, std::function<void()> done) override {
    std::unique_lock lock(mutex_);
    saved_first_.push_back(FileHoldsTheChange(calls));
    calls_.push_back(std::move(calls));
    if (!hold_) {
      lock.unlock();
      if (done) done();
      return;
    }
    held_.push_back(std::move(done));
  }

  void Hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  // Answers what is held, on a thread of its own, and answers later calls at once.
  void Answer() {
    std::vector<std::function<void()>> held;
    {
      std::lock_guard lock(mutex_);
      hold_ = false;
      held.swap(held_);
    }
    std::thread([held = std::move(held)] {
      for (const auto& done : held) {
        if (done) done();
      }
    }).join();
  }
  std::vector<config::ServerCalls> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // For each change, whether the file on disk held it when its calls were queued.
  std::vector<bool> SavedFirst() {
    std::lock_guard lock(mutex_);
    return saved_first_;
  }

 private:
  bool FileHoldsTheChange(const config::ServerCalls& calls) const {
    auto loaded = config::LoadHostConfig(path_);
    if (!loaded) return false;
    for (const config::FolderEntry& folder : calls.register_folders) {
      const config::FolderEntry* saved = loaded->config.FindFolder(folder.sync_key);
      if (saved == nullptr || saved->name != folder.name || saved->password != folder.password) {
        return false;
      }
    }
    for (const std::string& key : calls.unregister_keys) {
      if (loaded->config.FindFolder(key) != nullptr) return false;
    }
    return true;
  }

  const std::filesystem::path path_;
  std::mutex mutex_;
  bool hold_ = false;
  std::vector<config::ServerCalls> calls_;
  std::vector<std::function<void()>> held_;
  std::vector<bool> saved_first_;
};

class ManagerFixture : public ::testing::Test {
 public:
  // A folder whose destination exists, so that an edit may keep or change it.
  config::FolderEntry Folder(std::string name, std::string key) const {
    return {.name = name,
            .sync_key = std::move(key),
            .target_folder = (home_.Root() / name).string(),
            .last_sync = "Never",
            .password = name + " password"};
  }

 protected:
  // Answers "check_port" with `check_port_reply_`, everything else with {"ok":true}.
  void SetUp() override {
    auto started = fakes::CoordinationRecorder::Start(
        home_.Root() / "ca", [this](const nlohmann::json& body) { return Answer(body); });
    ASSERT_TRUE(started) << started.error().Text();
    server_ = std::move(*started);
    client_ = std::make_unique<cvserver::Client>();
  }

  void TearDown() override { window_.reset(); }

  void MakeWindow(std::vector<config::FolderEntry> folders) {
    config::HostConfig settings;
    settings.folders = std::move(folders);
    settings.server_url = server_->URL();
    settings.listen_port = 18420;
    settings.relay_address = "relay.example:7000";
    config_ = std::make_unique<config::SharedConfig>(std::move(settings), ConfigPath());
    service_ = std::make_unique<config::FolderService>(*config_, &calls_);
    window_ = std::make_unique<ManagerWindow>(
        desktop::WindowServices{
            .folders = service_.get(),
            .coordination = client_.get(),
            .status = status_.get(),
            .version = "1.3.2",
            .listen_port = 18420,
            .ending = ending_.get_token(),
            .exit = [this] { ++exits_; },
            .open_folder = [this](const std::string& path) { opened_.push_back(path); },
        },
        BrowseFolderDialog, [this] { ++loop_ends_; });
    window_->show();
  }

  std::filesystem::path ConfigPath() const { return home_.Root() / "host-config.json"; }

  // A change made elsewhere (a session, another writer), through the same locked save.
  void EditConfig(const std::function<void(config::HostConfig&)>& change) {
    const auto saved = config_->UpdateAndSave([&](config::HostConfig& c) -> Result<void> {
      change(c);
      return {};
    });
    ASSERT_TRUE(saved) << saved.error().Text();
  }

  FolderTable& Table() { return *window_->findChild<FolderTable*>("folders"); }
  QPushButton& Button(const char* name) { return *window_->findChild<QPushButton*>(name); }
  void Select(int row) { Table().setCurrentCell(row, 0); }
  std::string Banner() { return TextOf(*window_, "banner"); }
  std::vector<std::string> Keys() {
    std::vector<std::string> out;
    for (const auto& entry : config_->Snapshot().folders) out.push_back(entry.sync_key);
    return out;
  }

  crypto::ScopedKeyHome home_;
  std::unique_ptr<fakes::CoordinationRecorder> server_;
  std::unique_ptr<cvserver::Client> client_;
  HeldServerCalls calls_{ConfigPath()};
  std::unique_ptr<config::SharedConfig> config_;
  std::unique_ptr<config::FolderService> service_;
  std::unique_ptr<status::HostStatus> status_ = std::make_unique<status::HostStatus>();
  std::stop_source ending_;
  std::unique_ptr<ManagerWindow> window_;
  std::vector<std::string> opened_;
  int exits_ = 0;
  int loop_ends_ = 0;
  std::mutex mutex_;
  fakes::HTTPResponse check_port_reply_{.body = R"({"ok":true,"open":true})"};

 private:
  fakes::HTTPResponse Answer(const nlohmann::json& body) {
    std::lock_guard lock(mutex_);
    if (body.value("action", "") == "check_port") return check_port_reply_;
    return {.body = R"({"ok":true})"};
  }
};

}  // namespace velmora::gui::guitest
