// Renders every window of the host manager to PNG files in the directory given as the only
// argument: the main window with a few folders, each dialog and each message box, reached
// through the window's own commands.
#include <fmt/format.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakes/coordination_recorder.h"
#include "gui/folder_table.h"
#include "gui/gui_test_support.h"
#include "gui/history_window.h"
#include "gui/manager_window.h"
#include "gui/prompt_dialog.h"
#include "history/history.h"
#include "history/record_json.h"
#include "support/host_process.h"

namespace {

using namespace velmora;
using namespace velmora::gui;
using namespace velmora::gui::guitest;
namespace fs = std::filesystem;

// Port check answers in turn: open, blocked, and a server that fails.
fakes::HTTPResponse Answer(const nlohmann::json& body) {
  // Counts port checks alone: other requests return before the switch and do not use up an answer.
  // Run presses the port check button three times and names the pictures open, blocked and error,
  // so its order has to match this one. Further checks get the failing answer too.
  static int checks = 0;
  if (body.value("action", "") != "check_port") return {.body = R"({"ok":true})"};
  switch (checks++) {
    case 0:
      return {.body = R"({"ok":true,"open":true,"public_ip":"198.51.100.4","port":18420})"};
    case 1:
      return {.body = R"({"ok":true,"open":false,"public_ip":"198.51.100.4","port":18420})"};
    default:
      return {.status = 502, .body = "bad gateway"};
  }
}

// Writes the pictures and remembers whether one failed. The steps made by Box and Dialog keep a
// pointer to the Shooter, so it has to outlive the scripts that run them.
class Shooter {
 public:
  explicit Shooter(fs::path out) : out_(std::move(out)) {}

  void Save(QWidget& widget, const std::string& name) {
    const fs::path file = out_ / (name + ".png");
    // grab() renders the widget itself, so windows lying over it do not show. A failure is noted
    // and the run goes on, so later pictures are still tried; Run turns it into the exit status.
    if (!widget.grab().save(QString::fromStdString(file.string()))) {
      fmt::print(stderr, "could not write {}\n", file.string());
      failed_ = true;
      return;
    }
    fmt::print("{}\n", file.string());
  }

  // A step that saves the next message box and closes it with `button`.
  std::function<bool()> Box(std::string name,
                            QMessageBox::StandardButton button = QMessageBox::Ok) {
    return [this, name, button] {
      QMessageBox* shown = ShownBox();
      if (shown == nullptr) return false;
      // Saved before the click, which closes the box. `button` must be one the box has, since
      // QMessageBox::button gives null for others; the question before a removal is answered with
      // No, the other boxes with Ok.
      Save(*shown, name);
      shown->button(button)->click();
      return true;
    };
  }

  // A step that saves the next dialog and then runs `act` on it.
  std::function<bool()> Dialog(std::string name, std::function<void(PromptDialog&)> act) {
    return [this, name, act] {
      PromptDialog* shown = Shown<PromptDialog>();
      if (shown == nullptr) return false;
      Save(*shown, name);
      // Runs after the picture is taken, so the image shows the dialog before `act` changes or
      // closes it.
      act(*shown);
      return true;
    };
  }

  bool Failed() const { return failed_; }

 private:
  fs::path out_;
  bool failed_ = false;
};

// `name` is the object name of a child, here and in Click. It must exist in `window`, as findChild
// gives null otherwise.
void SetField(QWidget& window, const char* name, const char* text) {
  window.findChild<QLineEdit*>(name)->setText(text);
}
void Click(QWidget& window, const char* name) {
  window.findChild<QPushButton*>(name)->click();
}

// Destinations under `root`: the commands make the directories they name.
std::vector<config::FolderEntry> SampleFolders(const fs::path& root) {
  // The order matters to Run, which uses index 1 both for the table row and for the folder's key.
  // The paths joined to `root` are relative: an absolute right-hand side would replace `root` and
  // lead out of the scratch directory.
  return {
      {.name = "Family Photos",
       .sync_key = "VMK-3F9A-71C2-0B8E-D4A6",
       .target_folder = (root / "home/alex/Mirrors/Family Photos").string(),
       .last_sync = "2026-12-14 21:07:33",
       .password = "x"},
      {.name = "Laptop Documents",
       .sync_key = "VMK-9C14-E2D7-5A30-B81F",
       .target_folder = (root / "srv/backup/laptop/Documents").string(),
       .last_sync = "2026-12-15 09:42:05",
       .password = "x"},
      {.name = "Studio & Music",
       .sync_key = "VMK-05BE-47F1-C9D3-2E68",
       .target_folder = (root / "media/data/studio").string(),
       .last_sync = "Never",
       .password = "x"},
  };
}

// A few sessions of the folder `key`, as the host records them.
void WriteSampleHistory(const fs::path& path, const std::string& key) {
  // Day and hour are offsets from one fixed instant: at(1, 18) is 1'765'500'000 + 86'400 + 64'800
  // = 1'765'651'200 seconds, times 1000 for milliseconds. The LL suffixes keep the arithmetic out
  // of 32 bits.
  const auto at = [](int day, int hour) {
    return (1'765'500'000LL + day * 86'400LL + hour * 3'600LL) * 1000;
  };
  const struct {
    std::int64_t started;
    const char* client;
    const char* transport;
    std::string_view outcome;
    const char* reason;
    std::int64_t files;
    std::int64_t bytes;
    double seconds;
  } sessions[] = {
      {at(0, 9), "alex-laptop", "Direct", history::kSummarySent, "", 1240, 2'900'000'000, 412.5},
      {at(1, 18), "alex-laptop", "Relay", history::kEndedEarly, "connection lost", 12, 48'200'000,
       31.2},
      {at(2, 8), "unknown", "Direct", history::kRefused, "wrong password", 0, 0, 0.2},
      {at(2, 9), "alex-laptop", "Direct", history::kSummarySent, "", 3, 1'520'000, 1.4},
  };
  std::ofstream file(path);
  for (const auto& session : sessions) {
    history::SessionRecord record;
    record.started_unix_ms = session.started;
    // Multiplied before the cast, so fractions of a second survive: 412.5 seconds become 412'500
    // ms.
    record.ended_unix_ms = session.started + static_cast<std::int64_t>(session.seconds * 1000);
    record.folder_key = key;
    record.client_name = session.client;
    record.transport = session.transport;
    record.outcome = std::string(session.outcome);
    record.reason = session.reason;
    record.files_received = session.files;
    record.bytes = session.bytes;
    record.duration_seconds = session.seconds;
    file << history::EncodeRecord(record) << "\n";
  }
}

// The main window with no folder: the list's hint.
void ShootEmptyWindow(Shooter& shoot, const fs::path& scratch, const std::string& server_url) {
  config::HostConfig settings;
  settings.server_url = server_url;
  config::SharedConfig shared(settings, scratch / "empty.json");
  config::FolderService folders(shared, nullptr);
  cvserver::Client client;
  status::HostStatus status;
  // Declared after the objects it points to, so it is destroyed before them; the window in Run
  // keeps the same order.
  ManagerWindow window(desktop::WindowServices{
      .folders = &folders,
      .coordination = &client,
      .status = &status,
      .version = "1.3.2",
      .listen_port = settings.listen_port,
      .ending = {},
      .exit = {},
      .open_folder = [](const std::string&) {},
  });
  window.show();
  shoot.Save(window, "main-window-empty");
}

int Run(const fs::path& out) {
  fs::create_directories(out);
  testing::TempDir scratch;
  // Started before the settings are built, because its URL goes into them.
  auto server = fakes::CoordinationRecorder::Start(scratch.Path() / "ca", Answer);
  if (!server) {
    fmt::print(stderr, "coordination server: {}\n", server.error().Text());
    return 1;
  }
  config::HostConfig settings;
  settings.folders = SampleFolders(scratch.Path());
  settings.server_url = (*server)->URL();
  config::SharedConfig shared(settings, scratch.Path() / "host.json");
  // No host runs here: a change is answered as soon as it is saved.
  config::FolderService folders(shared, nullptr);
  cvserver::Client client;
  status::HostStatus status;
  ManagerWindow window(desktop::WindowServices{
      .folders = &folders,
      .coordination = &client,
      .status = &status,
      .version = "1.3.2",
      .listen_port = settings.listen_port,
      .ending = {},
      .exit = {},
      .open_folder = [](const std::string&) {},
  });
  window.show();
  Shooter shoot(out);
  auto select = [&](int row) { window.findChild<FolderTable*>("folders")->setCurrentCell(row, 0); };

  select(1);
  shoot.Save(window, "main-window");

  // A client syncs "Laptop Documents": its Last Sync cell shows how far it has come.
  {
    const auto session = status.BeginSession(settings.folders[1].sync_key, "Laptop Documents",
                                             "alex-laptop", "Direct");
    // The plan gives the totals the arrived bytes are set against: 1'218'000'000 of 2'900'000'000
    // is 42 percent.
    session->Planned(1240, 2'900'000'000, 3);
    session->FileStarted("Projects/2026/report.pdf");
    session->BytesArrived(1'218'000'000);
    window.RefreshFolders();
    shoot.Save(window, "main-window-syncing");
    status.EndSession(session);
    window.RefreshFolders();
  }

  // The row's context menu, and the history it opens.
  WriteSampleHistory(history::HistoryPathFor(shared.Path()), settings.folders[1].sync_key);
  {
    auto* table = window.findChild<FolderTable*>("folders");
    const QPoint row = table->visualItemRect(table->item(1, 0)).center();
    Script script;
    // Queued before the event is sent, because the menu has to be answered while sendEvent is
    // still running: the history window is looked for right after it returns.
    script.Then([&] {
      QMenu* menu = Shown<QMenu>();
      if (menu == nullptr) return false;
      shoot.Save(*menu, "row-menu");
      // The history entry is taken to be the last in the menu; an entry added after it would be
      // chosen instead. Return triggers the active action.
      menu->setActiveAction(menu->actions().back());
      QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QApplication::sendEvent(menu, &enter);
      return true;
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, row, table->viewport()->mapToGlobal(row));
    QApplication::sendEvent(table->viewport(), &event);
    if (auto* history = Shown<HistoryWindow>()) {
      shoot.Save(*history, "history-window");
      history->close();
    }
  }

  // Each command runs inside its click; the script answers what it opens meanwhile.
  const auto command = [&](const char* button, std::vector<std::function<bool()>> steps) {
    Script script;
    for (auto& step : steps) script.Then(std::move(step));
    // The steps are in place before the click, which may not return until they have run. The wait
    // covers steps that are still left when it does.
    Click(window, button);
    WaitUntil([&] { return script.Finished(); });
  };
  command(
      "add",
      {shoot.Dialog("add-folder-dialog-empty", [](PromptDialog& d) { Click(d, "accept"); }),
       shoot.Box("box-folder-required"),
       shoot.Dialog("add-folder-dialog-empty-again", [](PromptDialog& d) { Click(d, "copyKey"); }),
       shoot.Box("box-key-copied-from-dialog"),
       [&] {
         // Takes no picture: the dialog is still open from the steps before, and the next step
         // saves it with these fields filled in.
         PromptDialog* d = Shown<PromptDialog>();
         SetField(*d, "destination", (scratch.Path() / "home/alex/Mirrors/Tablet Camera").c_str());
         SetField(*d, "label", "Tablet Camera");
         SetField(*d, "password", "correct horse");
         return true;
       },
       shoot.Dialog("add-folder-dialog", [](PromptDialog& d) { Click(d, "accept"); }),
       shoot.Box("box-folder-added")});
  // The edit, key, password and removal commands below are run with this row selected.
  select(0);
  command("edit", {shoot.Dialog("edit-folder-dialog", [](PromptDialog& d) { Click(d, "accept"); }),
                   shoot.Box("box-folder-updated")});
  command("copyKey", {shoot.Box("box-key-copied")});
  command("resetPassword",
          {shoot.Dialog("reset-password-dialog", [](PromptDialog& d) { Click(d, "accept"); }),
           shoot.Box("box-password-reset")});
  // Answering No keeps the folder, so it is still listed in the last picture of this window.
  command("remove", {shoot.Box("box-confirm-remove", QMessageBox::No)});
  command("portCheck", {shoot.Box("box-port-check-open")});
  command("portCheck", {shoot.Box("box-port-check-blocked")});
  command("portCheck", {shoot.Box("box-port-check-error")});
  // Waits for the button to carry its usual text again, so the later picture does not show a check
  // under way. The number is the listen port, which the settings here leave at its default.
  WaitUntil(
      [&] { return window.findChild<QPushButton*>("portCheck")->text() == "Check Port 18420"; });
  // With no row selected, edit opens the box that asks for a selection instead of its dialog.
  window.findChild<FolderTable*>("folders")->clearSelection();
  command("edit", {shoot.Box("box-select-folder")});
  shoot.Save(window, "main-window-after-commands");
  {
    // No wait follows, and the script ends with this block, so the box has to be answered before
    // ShowErrorMessage returns.
    Script script;
    script.Then(shoot.Box("box-startup-error"));
    ShowErrorMessage("Config Error",
                     "Failed to load config: invalid JSON in host config: [json.exception."
                     "parse_error.101] parse error at line 3, column 1");
  }
  ShootEmptyWindow(shoot, scratch.Path(), (*server)->URL());
  return shoot.Failed() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before QApplication is made, so the usage text needs no display. Status 2 means a
  // wrong call; 1 means the server did not start or a picture was not saved.
  if (argc != 2) {
    fmt::print(stderr, "usage: velmora-screenshots OUTPUT_DIRECTORY\n");
    return 2;
  }
  QApplication application(argc, argv);
  // Windows and boxes close during the run, and closing the last one open must not make the
  // application quit.
  QApplication::setQuitOnLastWindowClosed(false);
  return Run(argv[1]);
}
