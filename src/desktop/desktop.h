// The seam between the host and its window: what the running host hands to its manager window,
// and what a program that can show windows offers the host. Neither needs a window toolkit, so
// the host names them while only the program links one, and the window module never sees the
// host's insides.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "config/folder_service.h"
#include "cvserver/client.h"
#include "status/status.h"

namespace velmora::desktop {

struct WindowServices {
  // The host owns these three and outlives the window. The folder service is the window's only
  // way to change a folder, and where it reads the folders it shows.
  config::FolderService* folders = nullptr;
  // For the port check.
  cvserver::Client* coordination = nullptr;
  status::HostStatus* status = nullptr;
  std::string version{};
  // The port the host is bound to: the window shows it and the port check tests it until the
  // host restarts, whatever the file says meanwhile.
  std::int64_t listen_port = 0;
  // Requested when the host begins to stop by other means than the window (a signal): the
  // window then closes itself, its dialogs and its boxes.
  std::stop_token ending{};
  // Runs the shutdown sequence when the window is closed, before its loop ends; may be empty.
  std::function<void()> exit{};
  // Shows a directory in the desktop's file manager, without waiting for it; empty means the
  // desktop's own opener.
  std::function<void(const std::string&)> open_folder{};
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  // True when windows can be shown; without a display the host runs headless.
  virtual bool HasDisplay() const = 0;
  // An error box for a failure that ends the start; returns once the user has closed it.
  virtual void ShowStartupError(std::string_view title, std::string_view text) = 0;
  // Runs the manager window on the calling thread; returns once it has been closed (after the
  // exit hook) and everything it started has ended, or at once when the host is already ending.
  virtual void RunHostManagerGUI(WindowServices services) = 0;
};

}  // namespace velmora::desktop
