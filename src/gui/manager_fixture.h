// A manager window on the offscreen platform with its host around it: the shared configuration
// in a scratch directory, a coordination server on loopback that keeps every request, the
// status state and hooks that note when they run.
#pragma once

#include <gtest/gtest.h>

#include <QPushButton>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakes/coordination_recorder.h"
#include "gui/folder_table.h"
#include "gui/gui_test_support.h"
#include "gui/manager_window.h"
#include "support/host_process.h"

namespace velmora::gui::guitest {

class ManagerFixture : public ::testing::Test {
 public:
  static config::FolderEntry Folder(std::string name, std::string key) {
    return {.name = name,
            .sync_key = std::move(key),
            .target_folder = "/srv/" + name,
            .last_sync = "Never",
            .password = name + " password"};
  }

 protected:
  // Answers "check_port" with `check_port_reply_`, everything else with {"ok":true}; each
  // register request notes whether the file on disk already held the folder.
  void SetUp() override {
    auto started = fakes::CoordinationRecorder::Start(
        dir_.Path() / "ca", [this](const nlohmann::json& body) { return Answer(body); });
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
    window_ = std::make_unique<ManagerWindow>(WindowServices{
        .config = config_.get(),
        .coordination = client_.get(),
        .status = status_.get(),
        .lan_address = "192.168.1.20",
        .version = "1.3.2",
        .re_register = [this] { NoteReRegister(); },
        .exit = [this] { ++exits_; },
        .create_directories = [](const std::filesystem::path& path) -> Result<void> {
          std::filesystem::create_directories(path);
          return {};
        },
        .open_folder = [this](const std::string& path) { opened_.push_back(path); },
    });
    window_->show();
  }

  std::filesystem::path ConfigPath() const { return dir_.Path() / "host-config.json"; }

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

  // The actions the server saw before each call of the re-register hook.
  std::vector<std::vector<std::string>> ReRegisterCalls() {
    std::lock_guard lock(mutex_);
    return re_register_calls_;
  }
  // For each register request, whether the saved file held its folder already.
  std::vector<bool> RegisteredAfterSave() {
    std::lock_guard lock(mutex_);
    return registered_after_save_;
  }

  testing::TempDir dir_;
  std::unique_ptr<fakes::CoordinationRecorder> server_;
  std::unique_ptr<cvserver::Client> client_;
  std::unique_ptr<config::SharedConfig> config_;
  std::unique_ptr<status::HostStatus> status_ = std::make_unique<status::HostStatus>();
  std::unique_ptr<ManagerWindow> window_;
  std::vector<std::string> opened_;
  int exits_ = 0;
  std::mutex mutex_;
  fakes::HTTPResponse check_port_reply_{.body = R"({"ok":true,"open":true})"};

 private:
  fakes::HTTPResponse Answer(const nlohmann::json& body) {
    std::lock_guard lock(mutex_);
    if (body.value("action", "") == "check_port") return check_port_reply_;
    if (body.value("action", "") == "register_host") {
      registered_after_save_.push_back(FileHolds(body.value("sync_key", "")));
    }
    return {.body = R"({"ok":true})"};
  }

  bool FileHolds(const std::string& key) const {
    auto loaded = config::LoadHostConfig(ConfigPath());
    return loaded && loaded->config.FindFolder(key) != nullptr;
  }

  void NoteReRegister() {
    auto actions = server_->Actions();
    std::lock_guard lock(mutex_);
    re_register_calls_.push_back(std::move(actions));
  }

  std::vector<std::vector<std::string>> re_register_calls_;
  std::vector<bool> registered_after_save_;
};

}  // namespace velmora::gui::guitest
