// The host manager window: the status banner, the port check, the folder list and the commands
// that add, edit, copy the key of, reset the password of, open and remove a folder. A row's
// commands are also reached by a double-click (edit), the Delete key (remove) and the row's
// context menu, which also opens the folder's history. At each refresh the Last Sync cell of a
// folder that a session is syncing shows its progress.
//
// It lives on the GUI thread, which never waits for the network: a command saves its change
// through the host's folder service, which makes the server calls on the host's worker; the
// window meanwhile keeps drawing, shows a busy cursor and keeps the folder commands disabled,
// and shows the command's box once the calls are over. Other threads reach it only through the
// HostStatus it attaches to: banner texts (the caller waits until this thread has taken the
// text) and refresh requests (posted, never waited for). Closing it (or the host ending on a
// signal) closes every dialog and box, detaches it, runs the host's exit hook and ends the
// application's loop.
#pragma once

#include <QTimer>
#include <QWidget>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "config/folder_service.h"
#include "desktop/desktop.h"
#include "gui/message_boxes.h"
#include "gui/port_check.h"

class QLabel;
class QPushButton;

namespace velmora::gui {

class FolderTable;
class GUIThreadPoster;

inline constexpr std::chrono::milliseconds kAutomaticPortCheckDelay{2000};
inline constexpr std::chrono::milliseconds kRefreshInterval{2500};

class ManagerWindow final : public QWidget {
 public:
  // `end_loop` ends the application's loop once the window has closed.
  explicit ManagerWindow(desktop::WindowServices services,
                         FolderPicker pick_folder = BrowseFolderDialog,
                         std::function<void()> end_loop = {});
  ~ManagerWindow() override;

  // After the window is shown: schedules the quiet port check and, when there is no folder yet,
  // runs the add dialog at once (returning when it is closed).
  void Start(std::chrono::milliseconds port_check_delay = kAutomaticPortCheckDelay);
  // Shows the folders of the shared configuration as they are now.
  void RefreshFolders();
  // True once the window has been closed, by the user or because the host is ending.
  bool Closed() const { return !attached_; }
  // True while a command waits for its server calls.
  bool Busy() const { return waiting_ > 0; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  using Change = std::function<std::expected<config::FolderEntry, config::Refusal>(
      config::FolderService::Done done)>;
  using AfterServer = std::function<void(const config::FolderEntry&)>;

  // The add dialog; `then` runs once the new folder's server calls are over.
  void AddThroughDialog(AfterServer then);
  void AddFolder();
  void EditFolder();
  void CopySyncKey();
  void ResetPassword();
  void OpenFolder();
  void RemoveFolder();
  void CheckPort(bool show_boxes);
  // Double-click edits a row, the Delete key removes the selected one, and the row's context
  // menu offers the row commands.
  void ConnectRowGestures();
  // The context menu of the row at `position` (in the list's viewport), which it selects.
  void ShowRowMenu(QPoint position);
  // The history window of the selected folder.
  void ShowHistory();

  // The folder at the selected row; without one, tells the user `missing_text`.
  std::optional<config::FolderEntry> SelectedFolder(std::string_view missing_text);
  // Makes `change`; once saved, the window waits (busy) for its server calls and then runs
  // `then` on this thread. A refused change returns its refusal and leaves the window as it was.
  std::expected<config::FolderEntry, config::Refusal> Commit(const Change& change,
                                                             AfterServer then);
  // One more, or one less, command waiting for its server calls.
  void CountWaiting(int change);
  // Closes the dialogs, boxes and pickers that are open.
  void CloseOtherWindows();
  void DetachFromHost();

  desktop::WindowServices services_;
  FolderPicker pick_folder_;
  std::function<void()> end_loop_;
  std::shared_ptr<GUIThreadPoster> poster_;
  QLabel* banner_;
  QPushButton* port_check_;
  FolderTable* folders_;
  std::vector<QPushButton*> folder_commands_;
  QTimer refresh_timer_;
  bool attached_ = true;
  // Commands waiting for their server calls: usually one, but a command started from the main
  // window while the first-run dialog is open makes two.
  int waiting_ = 0;
  // Closes the window when the host begins to stop by a signal.
  std::optional<std::stop_callback<std::function<void()>>> on_ending_;
  // Last, so that its checks are joined before anything they post to goes.
  PortChecks port_checks_;
};

}  // namespace velmora::gui
