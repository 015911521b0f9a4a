#include "gui/manager_window.h"

#include <fmt/format.h>

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QStringList>

#include "base/strings.h"
#include "gui/folder_dialogs.h"
#include "gui/folder_table.h"
#include "gui/gui_thread.h"
#include "gui/history_window.h"
#include "gui/port_check.h"
#include "gui/window_layout.h"
#include "history/history.h"
#include "status/banners.h"

namespace velmora::gui {
namespace {

constexpr int kWindowCellHeight = 15;

// The banner and the refresh request as the other tasks see them. Work handed over touches the
// window's widgets only while the poster is open; the window closes it before they go away.
class WindowStatusView final : public status::StatusView {
 public:
  WindowStatusView(std::shared_ptr<GUIThreadPoster> poster, QLabel* banner,
                   std::function<void()> refresh)
      : poster_(std::move(poster)), banner_(banner), refresh_(std::move(refresh)) {}

  void ShowBanner(std::string text) override {
    // A NUL cannot be part of a label's text; such a text clears the banner.
    if (text.find('\0') != std::string::npos) text.clear();
    poster_->Call([banner = banner_, shown = QtText(text)] { SetLabelText(*banner, shown); });
  }

  void PostRefreshFolders() override { poster_->Post(refresh_); }

 private:
  std::shared_ptr<GUIThreadPoster> poster_;
  QLabel* banner_;
  std::function<void()> refresh_;
};

// The desktop's file manager, through the desktop-neutral opener; no shell, no waiting.
void OpenInFileManager(const std::string& path) {
  QProcess::startDetached(QStringLiteral("xdg-open"), {QtText(path)});
}

bool IsKey(const QEvent* event, Qt::Key key) {
  return event->type() == QEvent::KeyPress && static_cast<const QKeyEvent*>(event)->key() == key;
}

bool IsEnterOrEscape(const QEvent* event) {
  return IsKey(event, Qt::Key_Return) || IsKey(event, Qt::Key_Enter) ||
         IsKey(event, Qt::Key_Escape);
}

}  // namespace

ManagerWindow::ManagerWindow(desktop::WindowServices services, FolderPicker pick_folder,
                             std::function<void()> end_loop)
    : services_(std::move(services)),
      pick_folder_(std::move(pick_folder)),
      end_loop_(std::move(end_loop)),
      poster_(std::make_shared<GUIThreadPoster>()) {
  if (!services_.open_folder) services_.open_folder = OpenInFileManager;
  FixWindow(*this, fmt::format("Corvanta Velmora — Host Manager (v{})", services_.version),
            {100, 100}, {880, 520});
  setFont(ControlFont(kWindowCellHeight));

  refresh_timer_.setInterval(kRefreshInterval);
  connect(&refresh_timer_, &QTimer::timeout, this, [this] { RefreshFolders(); });
  refresh_timer_.start();

  // The port the host serves, until it restarts, whatever the file says meanwhile.
  banner_ = AddLabel(*this, status::RunningBanner(services_.version, services_.listen_port),
                     {16, 12, 690, 24});
  banner_->setObjectName("banner");
  banner_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  SetLabelText(*banner_, banner_->text());
  services_.status->AttachView(
      std::make_shared<WindowStatusView>(poster_, banner_, [this] { RefreshFolders(); }));

  port_check_ =
      AddButton(*this, fmt::format("Check Port {}", services_.listen_port), {715, 8, 140, 28});
  port_check_->setObjectName("portCheck");
  port_check_->setToolTip(QtText(
      fmt::format("Ask the coordination server whether clients on the internet reach port {}",
                  services_.listen_port)));
  folders_ = new FolderTable(this);
  folders_->setObjectName("folders");
  folders_->setGeometry(16, 42, 840, 368);
  RefreshFolders();

  const struct {
    const char* caption;
    const char* name;
    QRect area;
    void (ManagerWindow::*command)();
    const char* tooltip;
  } buttons[] = {
      {"+ Add Folder",
       "add",
       {16, 425, 125, 34},
       &ManagerWindow::AddFolder,
       "Choose a folder on this computer to receive a client's files, and make its sync key"},
      {"Edit Folder",
       "edit",
       {147, 425, 115, 34},
       &ManagerWindow::EditFolder,
       "Change the label or the destination of the selected folder"},
      {"Copy Sync Key",
       "copyKey",
       {268, 425, 125, 34},
       &ManagerWindow::CopySyncKey,
       "Copy the sync key of the selected folder, to give it to the client computer"},
      {"Reset Password",
       "resetPassword",
       {399, 425, 130, 34},
       &ManagerWindow::ResetPassword,
       "Give the selected folder a new password"},
      {"Open Folder",
       "openFolder",
       {535, 425, 115, 34},
       &ManagerWindow::OpenFolder,
       "Show the destination of the selected folder in the file manager"},
      {"Remove Folder",
       "remove",
       {656, 425, 130, 34},
       &ManagerWindow::RemoveFolder,
       "Stop serving the selected folder; the files already received stay where they are"},
  };
  for (const auto& spec : buttons) {
    QPushButton* button = AddButton(*this, spec.caption, spec.area);
    button->setObjectName(spec.name);
    button->setToolTip(QtText(spec.tooltip));
    connect(button, &QPushButton::clicked, this,
            [this, command = spec.command] { (this->*command)(); });
    folder_commands_.push_back(button);
  }
  // Drawn as the default button; Enter does nothing here all the same.
  findChild<QPushButton*>("add")->setDefault(true);
  connect(port_check_, &QPushButton::clicked, this, [this] { CheckPort(true); });
  ConnectRowGestures();
  qApp->installEventFilter(this);
  // A signal ends the host as closing this window does. The callback may run on any thread
  // (at once, when the host is ending already), so it only posts.
  on_ending_.emplace(services_.ending,
                     [poster = poster_, this] { poster->Post([this] { close(); }); });
}

ManagerWindow::~ManagerWindow() {
  on_ending_.reset();
  qApp->removeEventFilter(this);
  DetachFromHost();
}

void ManagerWindow::Start(std::chrono::milliseconds port_check_delay) {
  if (!attached_) return;
  QTimer::singleShot(port_check_delay, this, [this] { CheckPort(false); });
  // The first folder is confirmed by the list itself, without a box.
  if (services_.folders->Snapshot().folders.empty()) {
    AddThroughDialog([this](const config::FolderEntry&) { RefreshFolders(); });
  }
}

void ManagerWindow::RefreshFolders() {
  folders_->ShowFolders(services_.folders->Snapshot().folders, services_.status->RunningSessions());
}

void ManagerWindow::ConnectRowGestures() {
  // Through the buttons, so that a gesture does nothing while the buttons are off. The Delete
  // key is read by the event filter.
  connect(folders_, &QTableWidget::cellDoubleClicked, this,
          [this] { findChild<QPushButton*>("edit")->click(); });
  folders_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(folders_, &QWidget::customContextMenuRequested, this,
          [this](QPoint position) { ShowRowMenu(position); });
}

void ManagerWindow::ShowRowMenu(QPoint position) {
  const int row = folders_->rowAt(position.y());
  if (row < 0) return;
  folders_->selectRow(row);
  QMenu menu(this);
  menu.setObjectName("rowMenu");
  std::vector<std::pair<QAction*, QPushButton*>> commands;
  for (QPushButton* button : folder_commands_) {
    if (button->objectName() == "add") continue;
    QAction* action = menu.addAction(button->text());
    action->setEnabled(button->isEnabled());
    commands.emplace_back(action, button);
  }
  menu.addSeparator();
  // Reading changes nothing: it is there while a command waits, too.
  QAction* history = menu.addAction(QStringLiteral("Show History…"));
  // The command runs once the menu has gone, outside its loop.
  QAction* chosen = menu.exec(folders_->viewport()->mapToGlobal(position));
  if (!attached_ || chosen == nullptr) return;
  if (chosen == history) ShowHistory();
  for (const auto& [action, button] : commands) {
    if (action == chosen) button->click();
  }
}

void ManagerWindow::ShowHistory() {
  const auto folder = SelectedFolder("Please select a folder from the list first.");
  if (!folder) return;
  // A bounded read of a file that rotates at a small size: quick enough for this thread.
  const auto records =
      history::ReadHistory(history::HistoryPathFor(services_.folders->Config().Path()),
                           folder->sync_key, kHistoryRowsShown);
  auto* window = new HistoryWindow(this, folder->name, records);
  window->show();
}

void ManagerWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  if (!attached_) return;
  hide();
  CloseOtherWindows();
  DetachFromHost();
  if (services_.exit) services_.exit();
  if (end_loop_) end_loop_();
}

bool ManagerWindow::eventFilter(QObject* watched, QEvent* event) {
  if (!watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != this) return false;
  // Enter and Escape have no command in this window, whichever control has the focus.
  if (IsEnterOrEscape(event)) return true;
  if (IsKey(event, Qt::Key_Delete)) {
    // Through the button, which is off while a command waits; nothing without a selection.
    if (folders_->SelectedRow() >= 0) findChild<QPushButton*>("remove")->click();
    return true;
  }
  return false;
}

void ManagerWindow::CloseOtherWindows() {
  // Every dialog, box and picker runs a loop of its own below this one; each returns once its
  // window is closed, and the command that opened it then finds nothing more to do.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window != this && window->isVisible()) window->close();
  }
}

void ManagerWindow::AddThroughDialog(AfterServer then) {
  PromptAddFolderGUI(
      [this, then = std::move(then)](const config::AddFolderForm& form) {
        return Commit(
            [&](config::FolderService::Done done) {
              return services_.folders->Add(form, std::move(done));
            },
            then);
      },
      pick_folder_);
}

void ManagerWindow::AddFolder() {
  AddThroughDialog([this](const config::FolderEntry& entry) {
    RefreshFolders();
    ShowInfoMessage("Folder Added",
                    fmt::format("Folder {} successfully registered!\n\nSync Key: {}\n\nGive this "
                                "key and your password to the client computer.",
                                Quote(entry.name), entry.sync_key));
  });
}

void ManagerWindow::EditFolder() {
  const auto folder = SelectedFolder("Please select a folder from the list first to edit.");
  if (!folder) return;
  PromptEditFolderGUI(
      folder->name, folder->target_folder, folder->sync_key,
      [this, key = folder->sync_key](const config::EditFolderForm& form) {
        return Commit(
            [&](config::FolderService::Done done) {
              return services_.folders->Edit(key, form, std::move(done));
            },
            [this](const config::FolderEntry& edited) {
              RefreshFolders();
              ShowInfoMessage("Folder Updated",
                              fmt::format("Folder updated successfully!\n\nLabel: {}\nPath: {}",
                                          edited.name, edited.target_folder));
            });
      },
      pick_folder_);
}

void ManagerWindow::CopySyncKey() {
  const auto folder = SelectedFolder("Please select a folder from the list first.");
  if (!folder) return;
  CopyToClipboard(folder->sync_key);
  ShowInfoMessage("Key Copied", fmt::format("Sync Key for {} copied to clipboard:\n\n{}",
                                            Quote(folder->name), folder->sync_key));
}

void ManagerWindow::ResetPassword() {
  const auto folder =
      SelectedFolder("Please select a folder from the list first to reset its password.");
  if (!folder) return;
  PromptHostResetPasswordGUI(folder->sync_key, [this, key = folder->sync_key](
                                                   const std::string& password) {
    return Commit(
        [&](config::FolderService::Done done) {
          return services_.folders->ResetPassword(key, password, std::move(done));
        },
        [](const config::FolderEntry& reset) {
          ShowInfoMessage(
              "Password Reset",
              fmt::format("Password for {} has been reset!\n\nEncrypted in host-config.json and "
                          "updated on Corvanta server.\nClients syncing to this key will now use "
                          "this new password.",
                          Quote(reset.name)));
        });
  });
}

void ManagerWindow::OpenFolder() {
  const auto folder = SelectedFolder("Please select a folder from the list first.");
  if (folder) services_.open_folder(folder->target_folder);
}

void ManagerWindow::RemoveFolder() {
  const auto folder = SelectedFolder("Please select a folder from the list first to remove.");
  if (!folder) return;
  const bool confirmed = AskYesNo(
      this, "Confirm Remove",
      fmt::format("Are you sure you want to remove {}?\n\nKey: {}\n\nClients with this key will "
                  "no longer be able to sync to this host.",
                  Quote(folder->name), folder->sync_key));
  if (!confirmed || !attached_) return;
  // The folder stops being served at once; its unregistration and the registration of the
  // others follow, and the window waits for them without a box.
  const auto removed = Commit(
      [&](config::FolderService::Done done) {
        return services_.folders->Remove(folder->sync_key, std::move(done));
      },
      [](const config::FolderEntry&) {});
  if (!removed) {
    ShowErrorMessage(removed.error().title, removed.error().text);
    return;
  }
  RefreshFolders();
}

void ManagerWindow::CheckPort(bool show_boxes) {
  const config::HostConfig settings = services_.folders->Snapshot();
  // Once the window is closed the poster drops the captions.
  ButtonCaption caption = [poster = poster_, button = port_check_](std::string text) {
    poster->Post([button, shown = LiteralCaption(text)] { button->setText(shown); });
  };
  port_checks_.Perform(*services_.coordination, *services_.status, std::move(caption),
                       PortCheckRequest{.server_url = settings.server_url,
                                        .port = services_.listen_port,
                                        .version = services_.version,
                                        .relay_server_address = settings.relay_server_address,
                                        .show_boxes = show_boxes});
}

std::optional<config::FolderEntry> ManagerWindow::SelectedFolder(std::string_view missing_text) {
  const int row = folders_->SelectedRow();
  std::vector<config::FolderEntry> folders = services_.folders->Snapshot().folders;
  if (row >= 0 && row < static_cast<int>(folders.size())) return std::move(folders[row]);
  ShowInfoMessage("Select Folder", missing_text);
  return std::nullopt;
}

std::expected<config::FolderEntry, config::Refusal> ManagerWindow::Commit(const Change& change,
                                                                          AfterServer then) {
  // Filled in below, before the posted answer can run on this thread.
  auto saved = std::make_shared<std::optional<config::FolderEntry>>();
  auto done = [poster = poster_, this, saved, then = std::move(then)] {
    poster->Post([this, saved, then] {
      CountWaiting(-1);
      if (*saved) then(**saved);
    });
  };
  auto changed = change(std::move(done));
  if (changed) {
    *saved = *changed;
    CountWaiting(+1);
  }
  return changed;
}

void ManagerWindow::CountWaiting(int change) {
  const bool was_busy = Busy();
  waiting_ += change;
  if (Busy() == was_busy) return;
  // No click can wait behind a request: the commands are off until the last answer is in.
  for (QPushButton* button : folder_commands_) button->setEnabled(!Busy());
  if (Busy()) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

void ManagerWindow::DetachFromHost() {
  if (!attached_) return;
  attached_ = false;
  CountWaiting(-waiting_);
  refresh_timer_.stop();
  services_.status->DetachView();
  // Releases every thread still waiting to hand over a banner text, and drops the answers of
  // commands still waiting for their server calls.
  poster_->Close();
}

}  // namespace velmora::gui
