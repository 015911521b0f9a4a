#include "gui/manager_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QtTest/QTest>
#include <atomic>
#include <future>
#include <thread>

#include "gui/manager_fixture.h"
#include "gui/prompt_dialog.h"

namespace velmora::gui {
namespace {

using namespace guitest;
using ::testing::ElementsAre;

const config::FolderEntry kAlpha = ManagerFixture::Folder("Alpha", "VMK-AAAA-0000-0000-0001");
const config::FolderEntry kBeta = ManagerFixture::Folder("Beta", "VMK-BBBB-0000-0000-0002");
const config::FolderEntry kGamma = ManagerFixture::Folder("Gamma", "VMK-CCCC-0000-0000-0003");

void FillAddDialog(PromptDialog& dialog, const char* destination, const char* label) {
  dialog.findChild<QLineEdit*>("destination")->setText(destination);
  dialog.findChild<QLineEdit*>("label")->setText(label);
  dialog.findChild<QLineEdit*>("password")->setText("pw");
  dialog.findChild<QPushButton*>("accept")->click();
}

std::string Cell(QTableWidget& table, int row, int column) {
  return table.item(row, column)->text().toStdString();
}

using ManagerWindowTest = ManagerFixture;

TEST_F(ManagerWindowTest, ShowsTheFoldersInFileOrderWithTheFirstBanner) {
  MakeWindow({kAlpha, kBeta});
  EXPECT_EQ(window_->windowTitle().toStdString(), "Corvanta Velmora — Host Manager (v1.3.2)");
  EXPECT_EQ(Banner(),
            "Host Agent (v1.3.2) Running  |  Direct Port: 18420  |  Cloud Relay: Ready  |  "
            "Server: Online");
  EXPECT_EQ(TextOf(*window_, "portCheck"), "Check Port 18420");
  ASSERT_EQ(Table().rowCount(), 2);
  EXPECT_EQ(Cell(Table(), 1, 0), "Beta");
  EXPECT_EQ(Cell(Table(), 1, 1), kBeta.sync_key);
  EXPECT_EQ(Cell(Table(), 1, 2), "/srv/Beta");
  EXPECT_EQ(Cell(Table(), 1, 3), "Never");
  EXPECT_EQ(Table().horizontalHeaderItem(0)->text(), "Folder Name / Client Label");
  EXPECT_EQ(Table().columnWidth(2), 260);
  EXPECT_EQ(Table().SelectedRow(), -1);
}

TEST_F(ManagerWindowTest, CommandsOnAFolderNeedASelection) {
  MakeWindow({kAlpha, kBeta});
  const struct {
    const char* button;
    const char* text;
  } cases[] = {
      {"edit", "Please select a folder from the list first to edit."},
      {"copyKey", "Please select a folder from the list first."},
      {"resetPassword", "Please select a folder from the list first to reset its password."},
      {"openFolder", "Please select a folder from the list first."},
      {"remove", "Please select a folder from the list first to remove."},
  };
  for (const auto& c : cases) {
    SeenBox seen;
    Script script;
    script.AnswerBox(QMessageBox::Ok, &seen);
    Button(c.button).click();
    EXPECT_TRUE(script.Finished()) << c.button;
    EXPECT_EQ(seen.title, "Select Folder") << c.button;
    EXPECT_EQ(seen.text, c.text) << c.button;
    EXPECT_EQ(seen.icon, QMessageBox::Information) << c.button;
  }
  EXPECT_TRUE(server_->Bodies().empty());
  EXPECT_TRUE(opened_.empty());
  EXPECT_EQ(config_->Snapshot().folders.size(), 2u);
}

TEST_F(ManagerWindowTest, AddSavesRegistersReRegistersThenConfirmsAndKeepsTheSelection) {
  MakeWindow({kAlpha, kBeta});
  Select(1);
  SeenBox added;
  std::vector<std::vector<std::string>> re_registered_before_box;
  Script script;
  script.On<PromptDialog>([](PromptDialog& dialog) { FillAddDialog(dialog, "/srv/new", "New"); })
      .Then([&] {
        if (ShownBox() == nullptr) return false;
        re_registered_before_box = ReRegisterCalls();
        return true;
      })
      .AnswerBox(QMessageBox::Ok, &added);
  Button("add").click();
  ASSERT_TRUE(script.Finished());

  const auto folders = config_->Snapshot().folders;
  ASSERT_EQ(folders.size(), 3u);
  const config::FolderEntry& created = folders[2];
  EXPECT_EQ(created.name, "New");
  EXPECT_EQ(server_->Actions(), std::vector<std::string>{"register_host"});
  EXPECT_EQ(server_->Bodies()[0]["sync_key"], created.sync_key);
  EXPECT_EQ(server_->Bodies()[0]["password"], "pw");
  EXPECT_EQ(server_->Bodies()[0]["host_lan_ip"], "192.168.1.20");
  EXPECT_EQ(server_->Bodies()[0]["relay_address"], "relay.example:7000");
  EXPECT_THAT(RegisteredAfterSave(), ElementsAre(true));
  EXPECT_THAT(re_registered_before_box, ElementsAre(std::vector<std::string>{"register_host"}));
  EXPECT_EQ(added.title, "Folder Added");
  EXPECT_EQ(added.text, "Folder \"New\" successfully registered!\n\nSync Key: " + created.sync_key +
                            "\n\nGive this key and your password to the client computer.");
  ASSERT_EQ(Table().rowCount(), 3);
  EXPECT_EQ(Cell(Table(), 2, 0), "New");
  EXPECT_EQ(Table().SelectedRow(), 1);
}

TEST_F(ManagerWindowTest, CancelledAddChangesNothing) {
  MakeWindow({kAlpha});
  Script script;
  script.On<PromptDialog>([](PromptDialog& dialog) { dialog.close(); });
  Button("add").click();
  EXPECT_EQ(config_->Snapshot().folders.size(), 1u);
  EXPECT_TRUE(server_->Bodies().empty());
  EXPECT_TRUE(ReRegisterCalls().empty());
  EXPECT_FALSE(std::filesystem::exists(ConfigPath()));
}

TEST_F(ManagerWindowTest, EditRenamesCreatesTheNewDestinationAndRegisters) {
  MakeWindow({kAlpha, kBeta});
  Select(0);
  const std::filesystem::path destination = dir_.Path() / "new" / "deeper";
  SeenBox updated;
  Script script;
  script
      .On<PromptDialog>([&](PromptDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Edit Sync Folder — Alpha");
        dialog.findChild<QLineEdit*>("label")->setText("Alpha 2");
        dialog.findChild<QLineEdit*>("destination")->setText(destination.c_str());
        dialog.findChild<QPushButton*>("accept")->click();
      })
      .AnswerBox(QMessageBox::Ok, &updated);
  Button("edit").click();
  ASSERT_TRUE(script.Finished());

  EXPECT_TRUE(std::filesystem::is_directory(destination));
  EXPECT_EQ(config_->Snapshot().folders[0].name, "Alpha 2");
  EXPECT_EQ(config_->Snapshot().folders[0].target_folder, destination.string());
  EXPECT_EQ(Cell(Table(), 0, 0), "Alpha 2");
  EXPECT_EQ(server_->Actions(), std::vector<std::string>{"register_host"});
  EXPECT_EQ(server_->Bodies()[0]["target_folder_name"], "Alpha 2");
  EXPECT_THAT(RegisteredAfterSave(), ElementsAre(true));
  EXPECT_EQ(ReRegisterCalls().size(), 1u);
  EXPECT_EQ(updated.title, "Folder Updated");
  EXPECT_EQ(updated.text,
            "Folder updated successfully!\n\nLabel: Alpha 2\nPath: " + destination.string());
}

TEST_F(ManagerWindowTest, CopySyncKeyPutsTheKeyOnTheClipboard) {
  MakeWindow({kAlpha, kBeta});
  Select(1);
  SeenBox copied;
  Script script;
  script.AnswerBox(QMessageBox::Ok, &copied);
  Button("copyKey").click();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), kBeta.sync_key);
  EXPECT_EQ(copied.title, "Key Copied");
  EXPECT_EQ(copied.text, "Sync Key for \"Beta\" copied to clipboard:\n\n" + kBeta.sync_key);
  EXPECT_TRUE(server_->Bodies().empty());
}

TEST_F(ManagerWindowTest, ResetPasswordSavesProtectedRegistersWithTheNewOne) {
  MakeWindow({kAlpha, kBeta});
  Select(1);
  SeenBox reset;
  Script script;
  script
      .On<PromptDialog>([](PromptDialog& dialog) {
        dialog.findChild<QLineEdit*>("password")->setText("new secret");
        dialog.findChild<QPushButton*>("accept")->click();
      })
      .AnswerBox(QMessageBox::Ok, &reset);
  Button("resetPassword").click();
  ASSERT_TRUE(script.Finished());

  EXPECT_EQ(config_->Snapshot().folders[1].password, "new secret");
  auto saved = config::LoadHostConfig(ConfigPath());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->config.folders[1].password, "new secret");
  EXPECT_NE(saved->config.folders[1].password_enc, "");
  EXPECT_EQ(server_->Actions(), std::vector<std::string>{"register_host"});
  EXPECT_EQ(server_->Bodies()[0]["password"], "new secret");
  EXPECT_EQ(ReRegisterCalls().size(), 1u);
  EXPECT_EQ(reset.title, "Password Reset");
  EXPECT_EQ(reset.text,
            "Password for \"Beta\" has been reset!\n\nEncrypted in host-config.json and updated on "
            "Corvanta server.\nClients syncing to this key will now use this new password.");
}

TEST_F(ManagerWindowTest, OpenFolderShowsTheDestinationWithoutABox) {
  MakeWindow({kAlpha, kBeta});
  Select(0);
  Button("openFolder").click();
  EXPECT_THAT(opened_, ElementsAre("/srv/Alpha"));
  EXPECT_EQ(ShownBox(), nullptr);
}

TEST_F(ManagerWindowTest, RemoveAsksThenUnregistersRemovesSavesAndSelectsTheNext) {
  MakeWindow({kAlpha, kBeta, kGamma});
  Select(1);
  SeenBox question;
  Script declined;
  declined.AnswerBox(QMessageBox::No, &question);
  Button("remove").click();
  EXPECT_EQ(question.title, "Confirm Remove");
  EXPECT_EQ(question.text, "Are you sure you want to remove \"Beta\"?\n\nKey: " + kBeta.sync_key +
                               "\n\nClients with this key will no longer be able to sync to this "
                               "host.");
  EXPECT_EQ(question.icon, QMessageBox::Warning);
  EXPECT_EQ(Keys().size(), 3u);
  EXPECT_TRUE(server_->Bodies().empty());

  Script accepted;
  accepted.AnswerBox(QMessageBox::Yes);
  Button("remove").click();
  EXPECT_THAT(Keys(), ElementsAre(kAlpha.sync_key, kGamma.sync_key));
  EXPECT_EQ(server_->Actions(), std::vector<std::string>{"unregister_host"});
  EXPECT_EQ(server_->Bodies()[0]["sync_key"], kBeta.sync_key);
  EXPECT_THAT(ReRegisterCalls(), ElementsAre(std::vector<std::string>{"unregister_host"}));
  auto saved = config::LoadHostConfig(ConfigPath());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->config.folders.size(), 2u);
  ASSERT_EQ(Table().rowCount(), 2);
  EXPECT_EQ(Table().SelectedRow(), 1);
  EXPECT_EQ(Cell(Table(), 1, 0), "Gamma");

  // The last folder has no successor: nothing stays selected.
  Script last;
  last.AnswerBox(QMessageBox::Yes);
  Button("remove").click();
  EXPECT_THAT(Keys(), ElementsAre(kAlpha.sync_key));
  EXPECT_EQ(Table().SelectedRow(), -1);
}

TEST_F(ManagerWindowTest, RefreshUpdatesCellsInPlaceKeepingSelectionAndScroll) {
  std::vector<config::FolderEntry> many;
  for (int i = 0; i < 60; ++i) many.push_back(Folder(fmt::format("F{}", i), fmt::format("K{}", i)));
  MakeWindow(many);
  Select(40);
  Table().scrollToItem(Table().item(40, 0));
  const int scrolled = Table().verticalScrollBar()->value();
  ASSERT_GT(scrolled, 0);

  EditConfig([](config::HostConfig& c) { c.folders[40].last_sync = "2026-12-15 10:11:12"; });
  status_->RequestFolderRefresh();
  ASSERT_TRUE(WaitUntil([&] { return Cell(Table(), 40, 3) == "2026-12-15 10:11:12"; }));
  EXPECT_EQ(Table().SelectedRow(), 40);
  EXPECT_EQ(Table().verticalScrollBar()->value(), scrolled);

  // A folder removed elsewhere: rebuilt, the selection follows the folder now at row 40.
  EditConfig([](config::HostConfig& c) { c.folders.erase(c.folders.begin() + 40); });
  status_->RequestFolderRefresh();
  ASSERT_TRUE(WaitUntil([&] { return Table().rowCount() == 59; }));
  EXPECT_EQ(Table().SelectedRow(), 40);
  EXPECT_EQ(Cell(Table(), 40, 0), "F41");
}

TEST_F(ManagerWindowTest, FirstRunOpensTheAddDialogAndAddsWithoutABox) {
  MakeWindow({});
  SeenBox unexpected;
  Script stray_boxes;
  stray_boxes.AnswerBox(QMessageBox::Ok, &unexpected);
  Script script;
  script.On<PromptDialog>([](PromptDialog& dialog) { FillAddDialog(dialog, "/srv/first", ""); });
  window_->Start(std::chrono::hours(1));
  ASSERT_TRUE(script.Finished());
  EXPECT_EQ(unexpected.title, "");
  ASSERT_EQ(Table().rowCount(), 1);
  EXPECT_EQ(Cell(Table(), 0, 0), "first");
  EXPECT_EQ(server_->Actions(), std::vector<std::string>{"register_host"});
  EXPECT_THAT(RegisteredAfterSave(), ElementsAre(true));
  EXPECT_EQ(ReRegisterCalls().size(), 1u);
}

TEST_F(ManagerWindowTest, FirstRunCancelledLeavesTheListEmpty) {
  MakeWindow({});
  Script script;
  script.On<PromptDialog>([](PromptDialog& dialog) { dialog.close(); });
  window_->Start(std::chrono::hours(1));
  EXPECT_EQ(Table().rowCount(), 0);
  EXPECT_TRUE(server_->Bodies().empty());
}

TEST_F(ManagerWindowTest, EnterAndEscapeDoNothingHereButActOnAnOpenDialog) {
  MakeWindow({kAlpha});
  Select(0);
  // A dialog or box opened by either key would be caught here.
  int opened = 0;
  Script watcher;
  watcher.Then([&] {
    if (auto* dialog = Shown<PromptDialog>()) {
      ++opened;
      dialog->close();
    }
    return false;
  });
  Button("add").setFocus();
  for (QWidget* target : {static_cast<QWidget*>(&Table()), static_cast<QWidget*>(&Button("add"))}) {
    QTest::keyClick(target, Qt::Key_Return);
    QTest::keyClick(target, Qt::Key_Enter);
    QTest::keyClick(target, Qt::Key_Escape);
  }
  EXPECT_EQ(opened, 0);
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(exits_, 0);
}

TEST_F(ManagerWindowTest, EnterInTheMainWindowAcceptsTheOpenDialog) {
  MakeWindow({kAlpha});
  Select(0);
  SeenBox reset;
  Script script;
  script
      .On<PromptDialog>([this](PromptDialog& dialog) {
        dialog.findChild<QLineEdit*>("password")->setText("typed");
        QTest::keyClick(&Table(), Qt::Key_Return);
      })
      .AnswerBox(QMessageBox::Ok, &reset);
  Button("resetPassword").click();
  EXPECT_EQ(reset.title, "Password Reset");
  EXPECT_EQ(config_->Snapshot().folders[0].password, "typed");
}

TEST_F(ManagerWindowTest, BannerFromAnotherThreadIsShownBeforeTheCallReturns) {
  MakeWindow({kAlpha});
  constexpr int kTexts = 50;
  status_->UpdateHostStatusBanner("0");
  std::atomic<int> returned = 0;
  std::jthread sender([&] {
    for (int i = 1; i <= kTexts; ++i) {
      status_->UpdateHostStatusBanner(fmt::format("{}", i));
      returned = i;
    }
  });
  bool never_behind = true;
  ASSERT_TRUE(WaitUntil([&] {
    const int done = returned.load();
    if (std::stoi(Banner()) < done) never_behind = false;
    return done == kTexts;
  }));
  EXPECT_TRUE(never_behind);
  EXPECT_EQ(Banner(), fmt::format("{}", kTexts));

  // On the GUI thread itself the text is taken at once.
  status_->UpdateHostStatusBanner("from the GUI thread");
  EXPECT_EQ(Banner(), "from the GUI thread");
}

TEST_F(ManagerWindowTest, BannerAndRefreshReachTheWindowWhileADialogIsOpen) {
  MakeWindow({kAlpha});
  std::future<void> sent;
  Script script;
  script
      .On<PromptDialog>([&](PromptDialog&) {
        EditConfig([](config::HostConfig& c) { c.folders[0].last_sync = "just now"; });
        sent = std::async(std::launch::async, [this] {
          status_->UpdateHostStatusBanner("behind the dialog");
          status_->RequestFolderRefresh();
        });
      })
      .Then([&] { return Banner() == "behind the dialog" && Cell(Table(), 0, 3) == "just now"; })
      .On<PromptDialog>([](PromptDialog& dialog) { dialog.close(); });
  Button("add").click();
  EXPECT_TRUE(script.Finished());
  sent.wait();
}

TEST_F(ManagerWindowTest, ClosingDetachesAndRunsTheExitHook) {
  MakeWindow({kAlpha});
  window_->close();
  EXPECT_EQ(exits_, 1);
  // Banner texts and refresh requests from other threads now have no effect and never wait.
  std::async(std::launch::async, [this] {
    status_->UpdateHostStatusBanner("too late");
    status_->RequestFolderRefresh();
  }).wait();
  EXPECT_NE(Banner(), "too late");
}

}  // namespace
}  // namespace velmora::gui
