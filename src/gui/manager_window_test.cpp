/*
 * Drives a real ManagerWindow through its own buttons, keys, mouse events and row menu, and checks
 * the outcome in the widgets, the shared configuration and the recorded server calls. Commands
 * open dialogs and boxes that run loops of their own inside the click, so a test sets up a Script
 * first, triggers the command second, and finds the script has acted by the time the click returns
 * or a wait ends. Server answers can be held back with calls_.Hold() and let go with
 * calls_.Answer(), which separates what a command does on saving from what it does once the calls
 * are over. Other threads are played by std::async or std::jthread, and the GUI thread must then
 * keep running its loop, because a banner call waits for it.
 */
#include "gui/manager_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QToolTip>
#include <QtTest/QTest>
#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "gui/history_window.h"
#include "gui/manager_fixture.h"
#include "gui/program_icon.h"
#include "gui/prompt_dialog.h"
#include "history/record_json.h"

namespace velmora::gui {
namespace {

using namespace guitest;
using ::testing::ElementsAre;

// Upper case and without blanks on purpose: the running-session test names Beta's key in lower
// case with a leading blank and still expects the row to match.
constexpr const char* kAlphaKey = "VMK-AAAA-0000-0000-0001";
constexpr const char* kBetaKey = "VMK-BBBB-0000-0000-0002";
constexpr const char* kGammaKey = "VMK-CCCC-0000-0000-0003";

// Fills the open add dialog and submits it. The password is fixed at "pw", which the add test
// looks for in the registration. An empty label is allowed: the folder is then named after the
// last part of the destination, as the first-run test expects. A refused form leaves the dialog
// open, so the caller's script has to close it.
void FillAddDialog(PromptDialog& dialog, const std::string& destination, const char* label) {
  dialog.findChild<QLineEdit*>("destination")->setText(QString::fromStdString(destination));
  dialog.findChild<QLineEdit*>("label")->setText(label);
  dialog.findChild<QLineEdit*>("password")->setText("pw");
  dialog.findChild<QPushButton*>("accept")->click();
}

// The cell must exist, since the item is used without a null check; tests assert the row count or
// wait for it where rows come and go. Columns are 0 for the label, 1 for the sync key, 2 for the
// destination and 3 for the last sync.
std::string Cell(QTableWidget& table, int row, int column) {
  return table.item(row, column)->text().toStdString();
}

class ManagerWindowTest : public ManagerFixture {
 protected:
  // The entry's destination is a directory of the same name under home_.Root(), and its password
  // is "Alpha password"; the expectations below rely on both.
  config::FolderEntry Alpha() const { return Folder("Alpha", kAlphaKey); }
  config::FolderEntry Beta() const { return Folder("Beta", kBetaKey); }
  config::FolderEntry Gamma() const { return Folder("Gamma", kGammaKey); }
  // The six buttons that CountWaiting() switches together. The port check button is left out
  // because it stays usable while a command waits.
  std::vector<bool> CommandsEnabled() {
    std::vector<bool> enabled;
    for (const char* name : {"add", "edit", "copyKey", "resetPassword", "openFolder", "remove"}) {
      enabled.push_back(Button(name).isEnabled());
    }
    return enabled;
  }
  // The middle of a row's first cell, in the list's viewport.
  QPoint RowPoint(int row) { return Table().visualItemRect(Table().item(row, 0)).center(); }
  // The tooltip shown for the point `at` of the list's viewport; "" when none is shown.
  std::string ToolTipAt(QPoint at) {
    // A tip shown before goes on a timer.
    QToolTip::hideText();
    // Without this wait a tip left from an earlier call could still be visible at the end and be
    // returned as the answer for `at`.
    EXPECT_TRUE(WaitUntil([] { return !QToolTip::isVisible(); }));
    // Sends the event that Qt itself delivers after the hover delay, so the test neither moves the
    // pointer nor waits for that delay.
    QHelpEvent event(QEvent::ToolTip, at, Table().viewport()->mapToGlobal(at));
    QApplication::sendEvent(Table().viewport(), &event);
    return QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string();
  }
  // Opens the context menu at `at` of the list's viewport; `act` runs on the menu once shown.
  void ContextMenuAt(QPoint at, std::function<void(QMenu&)> act) {
    // The script has to be in place before the event is sent: ShowRowMenu() runs the menu in a
    // loop of its own, and sendEvent() returns only when that loop has ended. `act` must therefore
    // choose an entry or close the menu. By the time this method returns, the chosen command has
    // run too.
    Script script;
    script.On<QMenu>(std::move(act));
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, Table().viewport()->mapToGlobal(at));
    QApplication::sendEvent(Table().viewport(), &event);
  }
  // Separators are actions as well, with an empty text, so they are skipped to keep the list to
  // what a user can choose.
  static std::vector<std::string> Captions(const QMenu& menu) {
    std::vector<std::string> captions;
    for (const QAction* action : menu.actions()) {
      if (!action->isSeparator()) captions.push_back(action->text().toStdString());
    }
    return captions;
  }
  // Return triggers whichever action is active, so the caption has to match an entry exactly. The
  // main window's event filter, which swallows Return, lets this one pass because a menu is a
  // window of its own.
  static void Choose(QMenu& menu, const std::string& caption) {
    for (QAction* action : menu.actions()) {
      if (action->text().toStdString() == caption) menu.setActiveAction(action);
    }
    QTest::keyClick(&menu, Qt::Key_Return);
  }
  // As the window system delivers one: a click, then a press that it reports as a double-click.
  void DoubleClick(QPoint at) {
    QTest::mouseClick(Table().viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(Table().viewport(), Qt::LeftButton, {}, at);
  }
  // The override cursor is null when none is set, hence the check before reading its shape.
  // CountWaiting() sets one cursor when the window becomes busy and takes it back when the last
  // answer is in.
  static bool WaitCursorShown() {
    return QApplication::overrideCursor() != nullptr &&
           QApplication::overrideCursor()->shape() == Qt::WaitCursor;
  }
};

TEST_F(ManagerWindowTest, ShowsTheFoldersInFileOrderWithTheFirstBanner) {
  MakeWindow({Alpha(), Beta()});
  EXPECT_EQ(window_->windowTitle().toStdString(), "Corvanta Velmora — Host Manager (v1.3.2)");
  EXPECT_EQ(Banner(),
            "Host Agent (v1.3.2) Running  |  Direct Port: 18420  |  Cloud Relay: Ready  |  "
            "Server: Online");
  EXPECT_EQ(TextOf(*window_, "portCheck"), "Check Port 18420");
  ASSERT_EQ(Table().rowCount(), 2);
  EXPECT_EQ(Cell(Table(), 1, 0), "Beta");
  EXPECT_EQ(Cell(Table(), 1, 1), std::string(kBetaKey));
  EXPECT_EQ(Cell(Table(), 1, 2), (home_.Root() / "Beta").string());
  EXPECT_EQ(Cell(Table(), 1, 3), "Never");
  EXPECT_EQ(Table().horizontalHeaderItem(0)->text(), "Folder Name / Client Label");
  EXPECT_EQ(Table().columnWidth(2), 260);
  // No row is selected at the start, so the row commands have nothing to act on until the user
  // picks one.
  EXPECT_EQ(Table().SelectedRow(), -1);
}

// Covers the five button commands that go through SelectedFolder(). Each has to stop at the
// information box, with its own wording, before any dialog opens or anything is changed.
TEST_F(ManagerWindowTest, CommandsOnAFolderNeedASelection) {
  MakeWindow({Alpha(), Beta()});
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
    // A new script and a new record for each button, so that a box missing for one command cannot
    // be hidden by what the previous one left behind.
    SeenBox seen;
    Script script;
    script.AnswerBox(QMessageBox::Ok, &seen);
    Button(c.button).click();
    EXPECT_TRUE(script.Finished()) << c.button;
    EXPECT_EQ(seen.title, "Select Folder") << c.button;
    EXPECT_EQ(seen.text, c.text) << c.button;
    EXPECT_EQ(seen.icon, QMessageBox::Information) << c.button;
  }
  EXPECT_TRUE(calls_.Calls().empty());
  EXPECT_TRUE(opened_.empty());
  EXPECT_EQ(config_->Snapshot().folders.size(), 2u);
}

TEST_F(ManagerWindowTest, AddSavesThenWaitsForTheServerThenConfirmsAndKeepsTheSelection) {
  MakeWindow({Alpha(), Beta()});
  Select(1);
  // Holding must begin before the click; otherwise the answer could arrive at once and the state
  // between saving and confirming could not be observed.
  calls_.Hold();
  const std::string destination = (home_.Root() / "new").string();
  Script script;
  script.On<PromptDialog>(
      [&](PromptDialog& dialog) { FillAddDialog(dialog, destination, "New"); });
  Button("add").click();
  ASSERT_TRUE(WaitUntil([&] { return script.Finished(); }));

  // Saved and queued; the box waits for the server's answers, and the window for nothing.
  const auto folders = config_->Snapshot().folders;
  // The new folder is appended, so after Alpha and Beta it has index 2. Its key is made during the
  // add, which is why later checks compare with created.sync_key and not with a constant.
  ASSERT_EQ(folders.size(), 3u);
  const config::FolderEntry& created = folders[2];
  EXPECT_EQ(created.name, "New");
  ASSERT_EQ(calls_.Calls().size(), 1u);
  EXPECT_EQ(calls_.Calls()[0].register_folders.at(0).sync_key, created.sync_key);
  EXPECT_EQ(calls_.Calls()[0].register_folders.at(0).password, "pw");
  EXPECT_TRUE(calls_.Calls()[0].register_all);
  EXPECT_THAT(calls_.SavedFirst(), ElementsAre(true));
  EXPECT_TRUE(window_->Busy());
  // The confirmation is the `then` handed to Commit(), which is posted only when the server calls
  // are done. A box here would announce a registration that has not happened yet.
  EXPECT_EQ(ShownBox(), nullptr);

  SeenBox added;
  // Started only after the check that no box is shown, and before the answer is released, so that
  // the box it closes can only be one that followed the answer.
  Script answer;
  answer.AnswerBox(QMessageBox::Ok, &added);
  calls_.Answer();
  ASSERT_TRUE(WaitUntil([&] { return answer.Finished(); }));
  EXPECT_EQ(added.title, "Folder Added");
  EXPECT_EQ(added.text, "Folder \"New\" successfully registered!\n\nSync Key: " + created.sync_key +
                            "\n\nGive this key and your password to the client computer.");
  ASSERT_EQ(Table().rowCount(), 3);
  EXPECT_EQ(Cell(Table(), 2, 0), "New");
  // Beta was selected before the add and is still at row 1, although the refresh took the list
  // from two rows to three.
  EXPECT_EQ(Table().SelectedRow(), 1);
  EXPECT_FALSE(window_->Busy());
}

// While a command waits for a slow server the window keeps drawing and taking banner texts and
// refreshes, shows that it works, and takes no other folder command.
TEST_F(ManagerWindowTest, WhileACommandWaitsTheWindowStaysAliveAndTakesNoCommand) {
  MakeWindow({Alpha(), Beta()});
  Select(0);
  calls_.Hold();
  Script script;
  script.On<PromptDialog>([](PromptDialog& dialog) {
    dialog.findChild<QLineEdit*>("password")->setText("new secret");
    dialog.findChild<QPushButton*>("accept")->click();
  });
  Button("resetPassword").click();
  // Both conditions are needed: the script is finished when the dialog has been accepted, while
  // Busy() turns true only when Commit() has had its change accepted.
  ASSERT_TRUE(WaitUntil([&] { return script.Finished() && window_->Busy(); }));
  EXPECT_THAT(CommandsEnabled(), ::testing::Each(false));
  EXPECT_TRUE(WaitCursorShown());
  // The port check is not among the folder commands, so a slow registration does not block it.
  EXPECT_TRUE(Button("portCheck").isEnabled());
  // The new password counts at once, before the server has answered.
  EXPECT_EQ(config_->Snapshot().folders[0].password, "new secret");

  // Changes Beta, which the waiting command on Alpha does not touch, so the new cell text can come
  // only from a refresh that ran during the wait.
  EditConfig([](config::HostConfig& c) { c.folders[1].last_sync = "during the wait"; });
  // A session hands over its banner and returns, while the command still waits.
  auto session = std::async(std::launch::async, [this] {
    status_->UpdateHostStatusBanner("a session, meanwhile");
    status_->RequestFolderRefresh();
  });
  // Polls the future with a zero timeout and does not block on it. The session's banner call
  // returns only after this thread has taken the text, so a plain wait() here would leave the two
  // threads waiting for each other.
  ASSERT_TRUE(WaitUntil([&] {
    return session.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
           Cell(Table(), 1, 3) == "during the wait";
  }));
  EXPECT_EQ(Banner(), "a session, meanwhile");
  Button("remove").click();  // disabled: nothing opens, nothing is queued
  // Gives a box that should not exist the time to appear; checking right after the click could
  // miss one that was posted.
  QTest::qWait(20);
  EXPECT_EQ(ShownBox(), nullptr);

  SeenBox reset;
  Script answer;
  answer.AnswerBox(QMessageBox::Ok, &reset);
  calls_.Answer();
  ASSERT_TRUE(WaitUntil([&] { return answer.Finished(); }));
  EXPECT_EQ(reset.title, "Password Reset");
  // Holds even while the box is being answered, because the posted answer counts the command down
  // first and runs its `then` afterwards.
  EXPECT_THAT(CommandsEnabled(), ::testing::Each(true));
  EXPECT_FALSE(WaitCursorShown());
  // Still one call, the password reset's own: the click on the disabled button did not queue a
  // removal for later.
  EXPECT_EQ(calls_.Calls().size(), 1u);
}

// A change that was not saved is not announced and not registered: the box says why, and the
// dialog keeps the input for another try.
TEST_F(ManagerWindowTest, AChangeThatWasNotSavedIsReportedAndGoesNowhere) {
  MakeWindow({Alpha()});
  Select(0);
  // Breaks the file behind the window's back by cutting the JSON off in the middle of a string.
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the command tries to save.
  std::ofstream(ConfigPath()) << R"({"folders": [ {"name": "half written)";
  SeenBox refused;
  bool input_kept = false;
  Script script;
  // Three steps in the order the user meets them: submit, read the refusal, then find the dialog
  // again with its input. The dialog must be closed at the end, as the click does not return
  // before that.
  script
      .On<PromptDialog>([](PromptDialog& dialog) {
        dialog.findChild<QLineEdit*>("password")->setText("new secret");
        dialog.findChild<QPushButton*>("accept")->click();
      })
      .AnswerBox(QMessageBox::Ok, &refused)
      .On<PromptDialog>([&](PromptDialog& dialog) {
        input_kept = dialog.findChild<QLineEdit*>("password")->text() == "new secret";
        dialog.close();
      });
  Button("resetPassword").click();
  ASSERT_TRUE(WaitUntil([&] { return script.Finished(); }));
  EXPECT_EQ(refused.title, "Configuration Not Saved");
  EXPECT_THAT(refused.text, ::testing::HasSubstr(ConfigPath().string()));
  EXPECT_THAT(refused.text, ::testing::HasSubstr("invalid JSON in host config"));
  EXPECT_EQ(refused.icon, QMessageBox::Critical);
  EXPECT_TRUE(input_kept);
  // The old password has to survive in memory too; otherwise the host would work with a value that
  // the file does not hold and that is lost at the next start.
  EXPECT_EQ(config_->Snapshot().folders[0].password, "Alpha password");
  EXPECT_TRUE(calls_.Calls().empty());
  // Commit() counts a waiting command only when the change was accepted, so a refusal must leave
  // the commands enabled and the cursor normal.
  EXPECT_FALSE(window_->Busy());
  QTest::qWait(20);
  EXPECT_EQ(ShownBox(), nullptr) << "no success box follows";
}

TEST_F(ManagerWindowTest, ARelativeDestinationIsRefusedWithTheReason) {
  MakeWindow({Alpha()});
  SeenBox refused;
  Script script;
  // The dialog appears twice in the script because a refusal brings the user back to it; without
  // the closing step the click below would never return.
  script.On<PromptDialog>([](PromptDialog& dialog) { FillAddDialog(dialog, "relative/dir", "X"); })
      .AnswerBox(QMessageBox::Ok, &refused)
      .On<PromptDialog>([](PromptDialog& dialog) { dialog.close(); });
  Button("add").click();
  ASSERT_TRUE(WaitUntil([&] { return script.Finished(); }));
  EXPECT_EQ(refused.title, "Invalid Folder");
  EXPECT_THAT(refused.text, ::testing::HasSubstr("not an absolute path"));
  EXPECT_EQ(config_->Snapshot().folders.size(), 1u);
  EXPECT_TRUE(calls_.Calls().empty());
}

TEST_F(ManagerWindowTest, CancelledAddChangesNothing) {
  MakeWindow({Alpha()});
  Script script;
  script.On<PromptDialog>([](PromptDialog& dialog) { dialog.close(); });
  Button("add").click();
  EXPECT_EQ(config_->Snapshot().folders.size(), 1u);
  EXPECT_TRUE(calls_.Calls().empty());
  // The file comes into being with the first save in this test, so its absence shows that
  // cancelling wrote nothing at all.
  EXPECT_FALSE(std::filesystem::exists(ConfigPath()));
}

TEST_F(ManagerWindowTest, EditRenamesCreatesTheNewDestinationAndRegisters) {
  MakeWindow({Alpha(), Beta()});
  Select(0);
  // Two levels that do not exist yet, so the edit has to create the parent as well as the
  // directory itself.
  const std::filesystem::path destination = home_.Root() / "new" / "deeper";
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
  ASSERT_TRUE(WaitUntil([&] { return script.Finished(); }));

  EXPECT_TRUE(std::filesystem::is_directory(destination));
  EXPECT_EQ(config_->Snapshot().folders[0].name, "Alpha 2");
  EXPECT_EQ(config_->Snapshot().folders[0].target_folder, destination.string());
  EXPECT_EQ(Cell(Table(), 0, 0), "Alpha 2");
  // One registration for the edit. The folder is looked up by its sync key, which an edit leaves
  // alone, so changing label and destination together does not make a second folder.
  ASSERT_EQ(calls_.Calls().size(), 1u);
  EXPECT_EQ(calls_.Calls()[0].register_folders.at(0).name, "Alpha 2");
  EXPECT_THAT(calls_.SavedFirst(), ElementsAre(true));
  EXPECT_EQ(updated.title, "Folder Updated");
  EXPECT_EQ(updated.text,
            "Folder updated successfully!\n\nLabel: Alpha 2\nPath: " + destination.string());
}

TEST_F(ManagerWindowTest, CopySyncKeyPutsTheKeyOnTheClipboard) {
  MakeWindow({Alpha(), Beta()});
  Select(1);
  SeenBox copied;
  Script script;
  script.AnswerBox(QMessageBox::Ok, &copied);
  Button("copyKey").click();
  // No wait is needed: copying involves no server call, and its box opens and closes inside the
  // click.
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), std::string(kBetaKey));
  EXPECT_EQ(copied.title, "Key Copied");
  EXPECT_EQ(copied.text, "Sync Key for \"Beta\" copied to clipboard:\n\n" + std::string(kBetaKey));
  EXPECT_TRUE(calls_.Calls().empty());
}

TEST_F(ManagerWindowTest, ResetPasswordSavesProtectedRegistersWithTheNewOne) {
  MakeWindow({Alpha(), Beta()});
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
  ASSERT_TRUE(WaitUntil([&] { return script.Finished(); }));

  EXPECT_EQ(config_->Snapshot().folders[1].password, "new secret");
  // Reads the file afresh, apart from the configuration in memory. The loaded password must be the
  // new one, and password_enc must not be empty, which shows that the protected form was written
  // and can be read back.
  auto saved = config::LoadHostConfig(ConfigPath());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->config.folders[1].password, "new secret");
  EXPECT_NE(saved->config.folders[1].password_enc, "");
  ASSERT_EQ(calls_.Calls().size(), 1u);
  EXPECT_EQ(calls_.Calls()[0].register_folders.at(0).password, "new secret");
  EXPECT_EQ(reset.title, "Password Reset");
  EXPECT_EQ(reset.text,
            "Password for \"Beta\" has been reset!\n\nEncrypted in host-config.json and updated on "
            "Corvanta server.\nClients syncing to this key will now use this new password.");
}

TEST_F(ManagerWindowTest, OpenFolderShowsTheDestinationWithoutABox) {
  MakeWindow({Alpha(), Beta()});
  Select(0);
  Button("openFolder").click();
  // The window hands the path to its open_folder service, which records it here. Without such a
  // service the constructor would fall back to starting the desktop's own opener.
  EXPECT_THAT(opened_, ElementsAre((home_.Root() / "Alpha").string()));
  EXPECT_EQ(ShownBox(), nullptr);
}

TEST_F(ManagerWindowTest, RemoveAsksThenUnregistersRemovesSavesAndSelectsTheNext) {
  MakeWindow({Alpha(), Beta(), Gamma()});
  Select(1);
  SeenBox question;
  // The refusal is tried first: answering No must leave the three folders, and the server,
  // untouched before the same removal is accepted below.
  Script declined;
  declined.AnswerBox(QMessageBox::No, &question);
  Button("remove").click();
  EXPECT_EQ(question.title, "Confirm Remove");
  EXPECT_EQ(question.text, "Are you sure you want to remove \"Beta\"?\n\nKey: " + std::string(kBetaKey) +
                               "\n\nClients with this key will no longer be able to sync to this "
                               "host.");
  EXPECT_EQ(question.icon, QMessageBox::Warning);
  EXPECT_EQ(Keys().size(), 3u);
  EXPECT_TRUE(calls_.Calls().empty());

  Script accepted;
  accepted.AnswerBox(QMessageBox::Yes);
  Button("remove").click();
  // Checked straight after the click, without a wait: the folder leaves the configuration at once,
  // and only its unregistration goes on in the background.
  EXPECT_THAT(Keys(), ElementsAre(std::string(kAlphaKey), std::string(kGammaKey)));
  ASSERT_EQ(calls_.Calls().size(), 1u);
  EXPECT_THAT(calls_.Calls()[0].unregister_keys, ElementsAre(std::string(kBetaKey)));
  EXPECT_TRUE(calls_.Calls()[0].register_all);
  EXPECT_THAT(calls_.SavedFirst(), ElementsAre(true));
  auto saved = config::LoadHostConfig(ConfigPath());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->config.folders.size(), 2u);
  ASSERT_EQ(Table().rowCount(), 2);
  // The selection keeps its row number, not its folder. Beta was at row 1, and Gamma moves up into
  // that row.
  EXPECT_EQ(Table().SelectedRow(), 1);
  EXPECT_EQ(Cell(Table(), 1, 0), "Gamma");

  // The last folder has no successor: nothing stays selected.
  Script last;
  last.AnswerBox(QMessageBox::Yes);
  // The commands stay disabled until the answer to the previous removal is in, and a click on a
  // disabled button is lost, so the second removal has to wait for it.
  ASSERT_TRUE(WaitUntil([&] { return !window_->Busy(); }));
  Button("remove").click();
  EXPECT_THAT(Keys(), ElementsAre(std::string(kAlphaKey)));
  // Gamma was at row 1 and only row 0 is left, so the selection is dropped and does not jump to
  // Alpha, which a further click on the button would otherwise offer to remove.
  EXPECT_EQ(Table().SelectedRow(), -1);
}

TEST_F(ManagerWindowTest, RefreshUpdatesCellsInPlaceKeepingSelectionAndScroll) {
  std::vector<config::FolderEntry> many;
  // Sixty rows are more than the list can show at its height of 368 pixels, so selecting row 40
  // really needs scrolling.
  for (int i = 0; i < 60; ++i) many.push_back(Folder(fmt::format("F{}", i), fmt::format("K{}", i)));
  MakeWindow(many);
  Select(40);
  Table().scrollToItem(Table().item(40, 0));
  const int scrolled = Table().verticalScrollBar()->value();
  // Guards the check further down: with a scroll position of 0, "unchanged" would hold even if a
  // refresh reset the list to the top.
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
  // Watches for a confirmation box beside the script that fills in the dialog. It is expected
  // never to act, which leaves unexpected.title empty.
  Script stray_boxes;
  stray_boxes.AnswerBox(QMessageBox::Ok, &unexpected);
  Script script;
  script.On<PromptDialog>(
      [&](PromptDialog& dialog) { FillAddDialog(dialog, (home_.Root() / "first").string(), ""); });
  // The long delay keeps the automatic port check out of the test. Start() returns only when the
  // add dialog has closed, so the script must be finished on the next line without any waiting.
  window_->Start(std::chrono::hours(1));
  ASSERT_TRUE(script.Finished());
  ASSERT_TRUE(WaitUntil([&] { return Table().rowCount() == 1; }));
  QTest::qWait(20);
  EXPECT_EQ(unexpected.title, "");
  // The label was left empty, so the name comes from the last part of the destination.
  EXPECT_EQ(Cell(Table(), 0, 0), "first");
  ASSERT_EQ(calls_.Calls().size(), 1u);
  EXPECT_THAT(calls_.SavedFirst(), ElementsAre(true));
}

TEST_F(ManagerWindowTest, FirstRunCancelledLeavesTheListEmpty) {
  MakeWindow({});
  Script script;
  script.On<PromptDialog>([](PromptDialog& dialog) { dialog.close(); });
  window_->Start(std::chrono::hours(1));
  EXPECT_EQ(Table().rowCount(), 0);
  EXPECT_TRUE(calls_.Calls().empty());
}

TEST_F(ManagerWindowTest, EnterAndEscapeDoNothingHereButActOnAnOpenDialog) {
  MakeWindow({Alpha()});
  Select(0);
  // A dialog or box opened by either key would be caught here.
  int opened = 0;
  Script watcher;
  // A step that returns false is not done and is tried again, so this one keeps watching for as
  // long as the script lives, closing any dialog that would otherwise block the key presses below.
  watcher.Then([&] {
    if (auto* dialog = Shown<PromptDialog>()) {
      ++opened;
      dialog->close();
    }
    return false;
  });
  // The add button is the one drawn as default, which makes it the likeliest to react to Enter.
  // With the focus on it as well, only the window's event filter keeps the key from opening the
  // dialog.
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
  MakeWindow({Alpha()});
  Select(0);
  SeenBox reset;
  Script script;
  script
      .On<PromptDialog>([this](PromptDialog& dialog) {
        dialog.findChild<QLineEdit*>("password")->setText("typed");
        // The key goes to the list in the main window, whose own event filter swallows Return. The
        // open dialog has to take it all the same, so that Enter works wherever the key press
        // lands.
        QTest::keyClick(&Table(), Qt::Key_Return);
      })
      .AnswerBox(QMessageBox::Ok, &reset);
  Button("resetPassword").click();
  ASSERT_TRUE(WaitUntil([&] { return script.Finished(); }));
  EXPECT_EQ(reset.title, "Password Reset");
  EXPECT_EQ(config_->Snapshot().folders[0].password, "typed");
}

TEST_F(ManagerWindowTest, BannerFromAnotherThreadIsShownBeforeTheCallReturns) {
  MakeWindow({Alpha()});
  constexpr int kTexts = 50;
  // The comparison below turns the banner into a number, so the first banner, which is a sentence,
  // must be replaced before the sender starts.
  status_->UpdateHostStatusBanner("0");
  std::atomic<int> returned = 0;
  std::jthread sender([&] {
    for (int i = 1; i <= kTexts; ++i) {
      status_->UpdateHostStatusBanner(fmt::format("{}", i));
      // Stored only after the call has returned, so the value says which text the window must
      // already have shown.
      returned = i;
    }
  });
  bool never_behind = true;
  ASSERT_TRUE(WaitUntil([&] {
    // The label changes only on this thread, so it stands still during the comparison. With 7
    // returned, the banner reads 7, or 8 if the next text was taken and its call has yet to be
    // counted; a 6 would mean that a call returned too early.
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
  MakeWindow({Alpha()});
  std::future<void> sent;
  Script script;
  script
      .On<PromptDialog>([&](PromptDialog&) {
        EditConfig([](config::HostConfig& c) { c.folders[0].last_sync = "just now"; });
        // The future is kept in `sent`, outside this step. One from std::async waits in its
        // destructor, so a local one would block the GUI thread right here, while the banner call
        // is waiting for that same thread.
        sent = std::async(std::launch::async, [this] {
          status_->UpdateHostStatusBanner("behind the dialog");
          status_->RequestFolderRefresh();
        });
      })
      .Then([&] { return Banner() == "behind the dialog" && Cell(Table(), 0, 3) == "just now"; })
      .On<PromptDialog>([](PromptDialog& dialog) { dialog.close(); });
  Button("add").click();
  // The middle step passes only when both the banner and the cell have changed, so finishing
  // proves that they did so while the dialog was still open.
  EXPECT_TRUE(script.Finished());
  sent.wait();
}

TEST_F(ManagerWindowTest, ClosingDetachesAndRunsTheExitHook) {
  MakeWindow({Alpha()});
  window_->close();
  EXPECT_EQ(exits_, 1);
  EXPECT_EQ(loop_ends_, 1);
  // Banner texts and refresh requests from other threads now have no effect and never wait.
  std::async(std::launch::async, [this] {
    // This thread blocks in wait() and runs no loop meanwhile. If a closed window still took
    // banner texts, the call would wait for this thread and the test would hang; coming back at
    // all is part of what is tested.
    status_->UpdateHostStatusBanner("too late");
    status_->RequestFolderRefresh();
  }).wait();
  EXPECT_NE(Banner(), "too late");
}

// Closing the window, or the host ending on a signal, closes whatever else is open (a dialog, a
// box on top of it, the question of a removal) and ends the loop once, after the exit hook.
TEST_F(ManagerWindowTest, ClosingOrASignalClosesEveryDialogAndBox) {
  // Each case names the button that opens something, the condition that shows it is open, and the
  // way the window is ended. Closing and signal are tried both on a dialog and on a box.
  const struct {
    const char* name;
    const char* button;
    std::function<bool()> opened;
    bool by_signal;
  } cases[] = {
      {"add dialog, closed", "add", [] { return Shown<PromptDialog>() != nullptr; }, false},
      {"add dialog, signal", "add", [] { return Shown<PromptDialog>() != nullptr; }, true},
      {"a box, closed", "copyKey", [] { return ShownBox() != nullptr; }, false},
      {"removal question, signal", "remove", [] { return ShownBox() != nullptr; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A stop source can be stopped only once. Reusing one that a signal case had stopped would
    // make the next window's stop callback run while it is being constructed and close it before
    // the test begins.
    ending_ = std::stop_source();
    exits_ = 0;
    loop_ends_ = 0;
    MakeWindow({Alpha()});
    Select(0);
    bool closed_all = false;
    Script script;
    script.Then(c.opened).Then([&, by_signal = c.by_signal] {
      if (by_signal) {
        // The stop callback runs on the thread that requests the stop and only posts the close.
        // That is why waiting for it on the GUI thread is harmless, and why the window closes a
        // little later, when its loop goes on.
        std::async(std::launch::async, [this] { ending_.request_stop(); }).wait();
      } else {
        window_->close();
      }
      return true;
    });
    Button(c.button).click();
    // Waits for Closed() as well as the script, since after a signal the posted close may run only
    // when the script has already finished.
    ASSERT_TRUE(WaitUntil([&] { return script.Finished() && window_->Closed(); }));
    closed_all = Shown<PromptDialog>() == nullptr && ShownBox() == nullptr;
    EXPECT_TRUE(closed_all);
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(exits_, 1);
    EXPECT_EQ(loop_ends_, 1);
    // For the removal question this shows that being closed from outside counts as no consent: the
    // folder is still there.
    EXPECT_EQ(config_->Snapshot().folders.size(), 1u);
  }
}

// The window shows, and the port check tests, the port the host is bound to, whatever the file
// says after the start.
TEST_F(ManagerWindowTest, ThePortCheckTestsTheBoundPort) {
  MakeWindow({Alpha()});
  // The configuration now says 9999 while the window was made for 18420. Both the caption and the
  // request must follow the latter.
  EditConfig([](config::HostConfig& c) { c.listen_port = 9999; });
  Script script;
  script.AnswerBox(QMessageBox::Ok);
  Button("portCheck").click();
  ASSERT_TRUE(WaitUntil([&] { return script.Finished(); }));
  // Captions are set by posted work, so the button may get its usual text back only after the box
  // has gone; reading it once could be too early.
  ASSERT_TRUE(WaitUntil([&] { return TextOf(*window_, "portCheck") == "Check Port 18420"; }));
  const auto checks = server_->BodiesOf("check_port");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0]["port"], 18420);
}

}  // namespace
}  // namespace velmora::gui

namespace velmora::gui {
namespace {

TEST_F(ManagerWindowTest, TheLastSyncCellShowsARunningSessionsProgressUntilItEnds) {
  MakeWindow({Alpha(), Beta()});
  Select(0);
  // The session names the key as the client typed it: compared as sync keys are.
  const auto session =
      status_->BeginSession(" vmk-bbbb-0000-0000-0002", "Beta", "laptop", "Direct");
  // 1,218,000,000 of 2,900,000,000 bytes is exactly 0.42, hence "42 %". The sizes are given in
  // decimal gigabytes with one digit, so 1.218 becomes 1.2 and the total stays 2.9.
  session->Planned(9, 2'900'000'000, 0);
  session->BytesArrived(1'218'000'000);
  status_->RequestFolderRefresh();
  ASSERT_TRUE(WaitUntil([&] { return Cell(Table(), 1, 3) == "Syncing 42 % · 1.2 of 2.9 GB"; }))
      << Cell(Table(), 1, 3);
  // Only the row with the session's key shows progress; a folder without a session keeps its
  // stored time.
  EXPECT_EQ(Cell(Table(), 0, 3), "Never");
  EXPECT_EQ(Table().SelectedRow(), 0);
  // Too wide for the column: the whole text on hover.
  EXPECT_EQ(Table().CutTextOf(1, 3).toStdString(), "Syncing 42 % · 1.2 of 2.9 GB");

  // The session ends: at the next refresh (here the timer's) the cell shows the time again.
  EditConfig([](config::HostConfig& c) { c.folders[1].last_sync = "2026-12-15 10:11:12"; });
  // No refresh is requested here, so the cell changes at the next tick of the window's timer. The
  // wait can therefore last up to kRefreshInterval, which is 2.5 seconds.
  status_->EndSession(session);
  ASSERT_TRUE(WaitUntil([&] { return Cell(Table(), 1, 3) == "2026-12-15 10:11:12"; }));
  EXPECT_EQ(Table().SelectedRow(), 0);
}

TEST_F(ManagerWindowTest, ShowHistoryListsTheRowsFolderNewestFirst) {
  MakeWindow({Alpha(), Beta()});
  {
    // The enclosing block closes the file, and so writes it out, before the history is read.
    std::ofstream file(history::HistoryPathFor(ConfigPath()));
    // Written oldest first, as sessions would end, with one of Alpha's in between. Beta's history
    // must leave that one out and turn the other two round, so "new laptop" comes before "old
    // laptop".
    for (const auto& [key, client] :
         {std::pair{kBetaKey, "old laptop"}, std::pair{kAlphaKey, "desk"},
          std::pair{kBetaKey, "new laptop"}}) {
      history::SessionRecord record;
      record.folder_key = key;
      record.client_name = client;
      record.outcome = history::kSummarySent;
      file << history::EncodeRecord(record) << "\n";
    }
  }
  std::vector<std::string> captions;
  ContextMenuAt(RowPoint(1), [&](QMenu& menu) {
    captions = Captions(menu);
    Choose(menu, "Show History…");
  });
  EXPECT_EQ(captions.back(), "Show History…");
  // The history window is shown without a loop of its own, so it is still open when the menu's
  // command has returned and needs no script to handle it.
  auto* shown = Shown<HistoryWindow>();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->windowTitle().toStdString(), "History — Beta");
  auto* rows = shown->findChild<QTableWidget*>("history");
  ASSERT_NE(rows, nullptr);
  ASSERT_EQ(rows->rowCount(), 2);
  EXPECT_EQ(Cell(*rows, 0, 1), "new laptop");
  EXPECT_EQ(Cell(*rows, 1, 1), "old laptop");
  // It goes with the main window.
  window_->close();
  EXPECT_EQ(Shown<HistoryWindow>(), nullptr);
}

TEST_F(ManagerWindowTest, CutTextsShowWholeInATooltip) {
  config::FolderEntry deep = Alpha();
  // Long enough to be cut in the destination column, which is 260 pixels wide, so that the list
  // has a reason to offer the tooltip.
  deep.target_folder = (home_.Root() / "a rather long folder name" / "and another one below it" /
                        "Alpha destination")
                           .string();
  MakeWindow({deep, Beta()});
  const QPoint destination = Table().visualItemRect(Table().item(0, kDestinationColumn)).center();
  EXPECT_EQ(ToolTipAt(destination), deep.target_folder);
  EXPECT_EQ(ToolTipAt(RowPoint(1)), "") << "\"Beta\" fits its cell";

  // The banner keeps its text, and shows it whole on hover when it is too long.
  const std::string long_banner(200, 'x');
  status_->UpdateHostStatusBanner(long_banner);
  EXPECT_EQ(Banner(), long_banner);
  EXPECT_EQ(window_->findChild<QLabel*>("banner")->toolTip().toStdString(), long_banner);
  status_->UpdateHostStatusBanner("short");
  // The tooltip has to go once the text fits again; otherwise hovering would still show the long
  // banner from before.
  EXPECT_TRUE(window_->findChild<QLabel*>("banner")->toolTip().isEmpty());
}

TEST_F(ManagerWindowTest, AnEmptyListSaysHowToAddAFolder) {
  MakeWindow({});
  auto* hint = Table().findChild<QLabel*>("emptyHint");
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->text().toStdString(), "No folders yet: press + Add Folder");
  EXPECT_TRUE(hint->isVisible());
  EditConfig([this](config::HostConfig& c) { c.folders.push_back(Alpha()); });
  // Called directly, so the hint is updated by the next line without waiting for the timer or a
  // posted request.
  window_->RefreshFolders();
  EXPECT_FALSE(hint->isVisible());
  EditConfig([](config::HostConfig& c) { c.folders.clear(); });
  window_->RefreshFolders();
  EXPECT_TRUE(hint->isVisible());
}

TEST_F(ManagerWindowTest, DoubleClickEditsAndDeleteAsksToRemoveTheSelectedRow) {
  MakeWindow({Alpha(), Beta()});
  std::string edited;
  Script edit;
  edit.On<PromptDialog>([&](PromptDialog& dialog) {
    edited = dialog.windowTitle().toStdString();
    dialog.close();
  });
  DoubleClick(RowPoint(1));
  ASSERT_TRUE(WaitUntil([&] { return edit.Finished(); }));
  EXPECT_EQ(edited, "Edit Sync Folder — Beta");

  // Delete with nothing selected does nothing; with a row selected it asks the removal question.
  Table().clearSelection();
  {
    int boxes = 0;
    Script watcher;
    // Answers No to any box, so a wrong one would be counted without blocking the test. The
    // enclosing block ends this watcher before the removal below, where it would otherwise compete
    // with the script that answers Yes.
    watcher.Then([&] {
      if (QMessageBox* box = ShownBox()) {
        ++boxes;
        box->button(QMessageBox::No)->click();
      }
      return false;
    });
    QTest::keyClick(&Table(), Qt::Key_Delete);
    // The key click has already returned, so the loop is run once more to let the watcher see a
    // box that was only posted.
    QApplication::processEvents();
    EXPECT_EQ(boxes, 0);
  }

  Table().selectRow(1);
  SeenBox question;
  Script remove;
  remove.AnswerBox(QMessageBox::Yes, &question);
  QTest::keyClick(&Table(), Qt::Key_Delete);
  ASSERT_TRUE(WaitUntil([&] { return remove.Finished(); }));
  EXPECT_EQ(question.title, "Confirm Remove");
  EXPECT_THAT(question.text, ::testing::HasSubstr("\"Beta\""));
  EXPECT_THAT(Keys(), ElementsAre(std::string(kAlphaKey)));
}

TEST_F(ManagerWindowTest, GesturesDoNothingWhileACommandWaits) {
  MakeWindow({Alpha(), Beta()});
  calls_.Hold();
  Select(0);
  Script reset;
  reset.On<PromptDialog>([](PromptDialog& dialog) {
    dialog.findChild<QLineEdit*>("password")->setText("new");
    dialog.findChild<QPushButton*>("accept")->click();
  });
  Button("resetPassword").click();
  // Needs no waiting: the dialog opened, was accepted and had its change saved inside the click,
  // and the held server calls keep the command waiting from then on.
  ASSERT_TRUE(window_->Busy());
  int opened = 0;
  Script watcher;
  watcher.Then([&] {
    if (QMessageBox* box = ShownBox()) {
      ++opened;
      box->close();
    }
    if (auto* dialog = Shown<PromptDialog>()) {
      ++opened;
      dialog->close();
    }
    return false;
  });
  // Both gestures go through the edit and remove buttons, which are disabled now, so they end in
  // clicks that are ignored. The double-click still selects row 1, so Delete does have a selected
  // row and is stopped by its button alone.
  DoubleClick(RowPoint(1));
  QTest::keyClick(&Table(), Qt::Key_Delete);
  std::vector<std::pair<std::string, bool>> enabled;
  // The menu itself still opens while a command waits. Its entries copy the enabled state of their
  // buttons, and "Show History…" has no button behind it.
  ContextMenuAt(RowPoint(1), [&](QMenu& menu) {
    for (const QAction* action : menu.actions()) {
      if (!action->isSeparator())
        enabled.emplace_back(action->text().toStdString(), action->isEnabled());
    }
    menu.close();
  });
  QApplication::processEvents();
  EXPECT_EQ(opened, 0);
  // Only reading the history stays on.
  EXPECT_THAT(enabled, ElementsAre(std::pair{std::string("Edit Folder"), false},
                                   std::pair{std::string("Copy Sync Key"), false},
                                   std::pair{std::string("Reset Password"), false},
                                   std::pair{std::string("Open Folder"), false},
                                   std::pair{std::string("Remove Folder"), false},
                                   std::pair{std::string("Show History…"), true}));
  // The answer brings up the "Password Reset" box, and the watcher, still alive, closes it. It
  // also counts it, which does no harm because `opened` has been checked by now.
  calls_.Answer();
  ASSERT_TRUE(WaitUntil([&] { return !window_->Busy(); }));
}

TEST_F(ManagerWindowTest, ARowsContextMenuSelectsItAndRunsItsCommands) {
  MakeWindow({Alpha(), Beta()});
  Select(0);
  std::vector<std::string> captions;
  ContextMenuAt(RowPoint(1), [&](QMenu& menu) {
    captions = Captions(menu);
    Choose(menu, "Open Folder");
  });
  EXPECT_EQ(Table().SelectedRow(), 1);
  EXPECT_THAT(captions, ::testing::IsSupersetOf({"Edit Folder", "Copy Sync Key", "Reset Password",
                                                 "Open Folder", "Remove Folder"}));
  // Alpha was selected when the menu was asked for. Beta's path shows that the row under the
  // pointer was selected first and the command then acted on that one.
  EXPECT_THAT(opened_, ElementsAre((home_.Root() / "Beta").string()));

  // Below the last row there is no row to act on, and no menu.
  bool shown = false;
  // Two rows do not fill the list, so a point 5 pixels above its lower edge lies on no row. The
  // action only runs if a menu appears, and it closes that menu so that a failure cannot block the
  // test.
  ContextMenuAt({20, Table().viewport()->height() - 5}, [&](QMenu& menu) {
    shown = true;
    menu.close();
  });
  EXPECT_FALSE(shown);
  EXPECT_EQ(Table().SelectedRow(), 1);
}

TEST_F(ManagerWindowTest, ButtonsExplainThemselvesAndWindowsCarryTheProgramsIcon) {
  MakeWindow({Alpha()});
  for (const char* name :
       {"add", "edit", "copyKey", "resetPassword", "openFolder", "remove", "portCheck"}) {
    EXPECT_FALSE(Button(name).toolTip().isEmpty()) << name;
  }
  const QIcon icon = ProgramIcon();
  ASSERT_FALSE(icon.isNull()) << "the built-in picture did not load";
  for (const int side : {16, 48, 256}) {
    const QImage drawn = icon.pixmap(side, side).toImage();
    // An icon may hand out a smaller picture than was asked for, so the width shows that each of
    // these sizes is really available.
    EXPECT_EQ(drawn.width(), side);
    // The tile's corner is see-through, its middle is not.
    EXPECT_EQ(qAlpha(drawn.pixel(0, 0)), 0) << side;
    // The middle is sampled at half the side, which is pixel (128, 128) for a side of 256. An
    // alpha of 255 is fully opaque, so a picture that loaded but drew nothing would fail here.
    EXPECT_EQ(qAlpha(drawn.pixel(side / 2, side / 2)), 255) << side;
  }
}

}  // namespace
}  // namespace velmora::gui
