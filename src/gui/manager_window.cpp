#include "gui/manager_window.h"

#include <fmt/format.h>

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStringList>

#include "base/strings.h"
#include "gui/folder_dialogs.h"
#include "gui/folder_table.h"
#include "gui/gui_thread.h"
#include "gui/port_check.h"
#include "gui/window_layout.h"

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
    poster_->Call([banner = banner_, shown = QtText(text)] { banner->setText(shown); });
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

bool IsEnterOrEscape(const QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const int key = static_cast<const QKeyEvent*>(event)->key();
  return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

}  // namespace

ManagerWindow::ManagerWindow(WindowServices services, FolderPicker pick_folder)
    : services_(std::move(services)),
      pick_folder_(std::move(pick_folder)),
      poster_(std::make_shared<GUIThreadPoster>()) {
  if (!services_.open_folder) services_.open_folder = OpenInFileManager;
  const config::HostConfig settings = services_.config->Snapshot();
  FixWindow(*this, fmt::format("Corvanta Velmora — Host Manager (v{})", services_.version),
            {100, 100}, {880, 520});
  setFont(ControlFont(kWindowCellHeight));

  refresh_timer_.setInterval(kRefreshInterval);
  connect(&refresh_timer_, &QTimer::timeout, this, [this] { RefreshFolders(); });
  refresh_timer_.start();

  banner_ = AddLabel(*this,
                     fmt::format("Host Agent (v{}) Running  |  Direct Port: {}  |  Cloud Relay: "
                                 "Ready  |  Server: Online",
                                 services_.version, settings.listen_port),
                     {16, 12, 690, 24});
  banner_->setObjectName("banner");
  banner_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  services_.status->AttachView(
      std::make_shared<WindowStatusView>(poster_, banner_, [this] { RefreshFolders(); }));

  port_check_ =
      AddButton(*this, fmt::format("Check Port {}", settings.listen_port), {715, 8, 140, 28});
  port_check_->setObjectName("portCheck");
  folders_ = new FolderTable(this);
  folders_->setObjectName("folders");
  folders_->setGeometry(16, 42, 840, 368);
  RefreshFolders();

  const struct {
    const char* caption;
    const char* name;
    QRect area;
    void (ManagerWindow::*command)();
  } buttons[] = {
      {"+ Add Folder", "add", {16, 425, 125, 34}, &ManagerWindow::AddFolder},
      {"Edit Folder", "edit", {147, 425, 115, 34}, &ManagerWindow::EditFolder},
      {"Copy Sync Key", "copyKey", {268, 425, 125, 34}, &ManagerWindow::CopySyncKey},
      {"Reset Password", "resetPassword", {399, 425, 130, 34}, &ManagerWindow::ResetPassword},
      {"Open Folder", "openFolder", {535, 425, 115, 34}, &ManagerWindow::OpenFolder},
      {"Remove Folder", "remove", {656, 425, 130, 34}, &ManagerWindow::RemoveFolder},
  };
  for (const auto& spec : buttons) {
    QPushButton* button = AddButton(*this, spec.caption, spec.area);
    button->setObjectName(spec.name);
    connect(button, &QPushButton::clicked, this,
            [this, command = spec.command] { (this->*command)(); });
  }
  // Drawn as the default button; Enter does nothing here all the same.
  findChild<QPushButton*>("add")->setDefault(true);
  connect(port_check_, &QPushButton::clicked, this, [this] { CheckPort(true); });
  qApp->installEventFilter(this);
}

ManagerWindow::~ManagerWindow() {
  qApp->removeEventFilter(this);
  DetachFromHost();
}

void ManagerWindow::Start(std::chrono::milliseconds port_check_delay) {
  QTimer::singleShot(port_check_delay, this, [this] { CheckPort(false); });
  // The first folder is confirmed by the list itself, without a box.
  if (services_.config->Snapshot().folders.empty()) AddThroughDialog();
}

void ManagerWindow::RefreshFolders() {
  folders_->ShowFolders(services_.config->Snapshot().folders);
}

void ManagerWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  hide();
  DetachFromHost();
  if (services_.exit) services_.exit();
  QCoreApplication::quit();
}

bool ManagerWindow::eventFilter(QObject* watched, QEvent* event) {
  // Enter and Escape have no command in this window, whichever control has the focus.
  return IsEnterOrEscape(event) && watched->isWidgetType() &&
         static_cast<QWidget*>(watched)->window() == this;
}

std::optional<config::FolderEntry> ManagerWindow::AddThroughDialog() {
  auto entry = PromptAddFolderGUI(pick_folder_);
  if (!entry) return std::nullopt;
  StoreNewFolder(*entry);
  RefreshFolders();
  ReRegister();
  return entry;
}

void ManagerWindow::AddFolder() {
  const auto entry = AddThroughDialog();
  if (!entry) return;
  ShowInfoMessage("Folder Added",
                  fmt::format("Folder {} successfully registered!\n\nSync Key: {}\n\nGive this "
                              "key and your password to the client computer.",
                              Quote(entry->name), entry->sync_key));
}

void ManagerWindow::EditFolder() {
  const auto folder = SelectedFolder("Please select a folder from the list first to edit.");
  if (!folder) return;
  const auto edited =
      PromptEditFolderGUI(folder->name, folder->target_folder, folder->sync_key, pick_folder_);
  if (!edited) return;
  ChangeFolder(folder->sync_key, [&](config::FolderEntry& entry) {
    entry.name = edited->name;
    entry.target_folder = edited->target_folder;
    // Created before the save, so that a sync may go there at once; a failure shows later, when
    // a client is refused access to it.
    (void)services_.create_directories(edited->target_folder);
  });
  RefreshFolders();
  ReRegister();
  ShowInfoMessage("Folder Updated",
                  fmt::format("Folder updated successfully!\n\nLabel: {}\nPath: {}", edited->name,
                              edited->target_folder));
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
  const auto password = PromptHostResetPasswordGUI(folder->sync_key);
  if (!password) return;
  ChangeFolder(folder->sync_key, [&](config::FolderEntry& entry) { entry.password = *password; });
  ReRegister();
  ShowInfoMessage(
      "Password Reset",
      fmt::format("Password for {} has been reset!\n\nEncrypted in host-config.json and updated "
                  "on Corvanta server.\nClients syncing to this key will now use this new "
                  "password.",
                  Quote(folder->name)));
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
  if (!confirmed) return;
  (void)services_.coordination->UnregisterHost(services_.config->Snapshot().server_url,
                                               folder->sync_key);
  // A failed save keeps the change in memory; the next save that succeeds writes it.
  (void)services_.config->UpdateAndSave([&](config::HostConfig& settings) -> Result<void> {
    settings.RemoveFolder(folder->sync_key);
    return {};
  });
  RefreshFolders();
  ReRegister();
}

void ManagerWindow::CheckPort(bool show_boxes) {
  const config::HostConfig settings = services_.config->Snapshot();
  // Once the window is closed the poster drops the captions.
  ButtonCaption caption = [poster = poster_, button = port_check_](std::string text) {
    poster->Post([button, shown = LiteralCaption(text)] { button->setText(shown); });
  };
  port_checks_.Perform(*services_.coordination, *services_.status, std::move(caption),
                       PortCheckRequest{.server_url = settings.server_url,
                                        .port = settings.listen_port,
                                        .version = services_.version,
                                        .relay_server_address = settings.relay_server_address,
                                        .show_boxes = show_boxes});
}

std::optional<config::FolderEntry> ManagerWindow::SelectedFolder(std::string_view missing_text) {
  const int row = folders_->SelectedRow();
  std::vector<config::FolderEntry> folders = services_.config->Snapshot().folders;
  if (row >= 0 && row < static_cast<int>(folders.size())) return std::move(folders[row]);
  ShowInfoMessage("Select Folder", missing_text);
  return std::nullopt;
}

void ManagerWindow::StoreNewFolder(const config::FolderEntry& entry) {
  // A failed save keeps the change in memory; the next save that succeeds writes it.
  (void)services_.config->UpdateAndSave([&](config::HostConfig& settings) -> Result<void> {
    settings.AddOrUpdateFolder(entry);
    return {};
  });
  RegisterFolder(entry);
}

void ManagerWindow::ChangeFolder(const std::string& sync_key,
                                 const std::function<void(config::FolderEntry&)>& change) {
  std::optional<config::FolderEntry> changed;
  (void)services_.config->UpdateAndSave([&](config::HostConfig& settings) -> Result<void> {
    if (config::FolderEntry* entry = settings.FindFolder(sync_key)) {
      change(*entry);
      changed = *entry;
    }
    return {};
  });
  if (changed) RegisterFolder(*changed);
}

void ManagerWindow::RegisterFolder(const config::FolderEntry& folder) {
  const config::HostConfig settings = services_.config->Snapshot();
  // Failures are the server's to report on the next heartbeat or change; the user's change
  // stands either way.
  (void)services_.coordination->RegisterHost(settings.server_url, folder.sync_key, folder.password,
                                             services_.lan_address, settings.listen_port,
                                             folder.name, settings.relay_address);
}

void ManagerWindow::ReRegister() {
  if (services_.re_register) services_.re_register();
}

void ManagerWindow::DetachFromHost() {
  if (!attached_) return;
  attached_ = false;
  refresh_timer_.stop();
  services_.status->DetachView();
  // Releases every thread still waiting to hand over a banner text.
  poster_->Close();
}

}  // namespace velmora::gui
