// The host manager window: the status banner, the port check, the folder list and the commands
// that add, edit, copy the key of, reset the password of, open and remove a folder.
//
// It lives on the GUI thread. Other threads reach it only through the HostStatus it attaches
// to: banner texts (the caller waits until this thread has taken the text) and refresh requests
// (posted, never waited for). Closing it detaches it, runs the host's exit hook and ends the
// application's loop.
#pragma once

#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "config/host_config.h"
#include "gui/message_boxes.h"
#include "gui/port_check.h"
#include "gui/window_services.h"

class QLabel;
class QPushButton;

namespace velmora::gui {

class FolderTable;
class GUIThreadPoster;

inline constexpr std::chrono::milliseconds kAutomaticPortCheckDelay{2000};
inline constexpr std::chrono::milliseconds kRefreshInterval{2500};

class ManagerWindow final : public QWidget {
 public:
  explicit ManagerWindow(WindowServices services, FolderPicker pick_folder = BrowseFolderDialog);
  ~ManagerWindow() override;

  // After the window is shown: schedules the quiet port check and, when there is no folder yet,
  // runs the add dialog at once (returning when it is closed).
  void Start(std::chrono::milliseconds port_check_delay = kAutomaticPortCheckDelay);
  // Shows the folders of the shared configuration as they are now.
  void RefreshFolders();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The add dialog, then save, register, refresh and re-register; the folder, if one was added.
  std::optional<config::FolderEntry> AddThroughDialog();
  void AddFolder();
  void EditFolder();
  void CopySyncKey();
  void ResetPassword();
  void OpenFolder();
  void RemoveFolder();
  void CheckPort(bool show_boxes);

  // The folder at the selected row; without one, tells the user `missing_text`.
  std::optional<config::FolderEntry> SelectedFolder(std::string_view missing_text);
  // Adds or replaces the folder, saves and registers it.
  void StoreNewFolder(const config::FolderEntry& entry);
  // Applies `change` to the folder with `sync_key`, saves, and registers the changed folder.
  void ChangeFolder(const std::string& sync_key,
                    const std::function<void(config::FolderEntry&)>& change);
  void RegisterFolder(const config::FolderEntry& folder);
  void ReRegister();
  void DetachFromHost();

  WindowServices services_;
  FolderPicker pick_folder_;
  std::shared_ptr<GUIThreadPoster> poster_;
  QLabel* banner_;
  QPushButton* port_check_;
  FolderTable* folders_;
  QTimer refresh_timer_;
  bool attached_ = true;
  // Last, so that its checks are joined before anything they post to goes.
  PortChecks port_checks_;
};

}  // namespace velmora::gui
