// What the manager window needs from the running host, and what the program offers the host
// for showing windows at all. Neither needs a window toolkit, so the host core can name them
// while only the program links one.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/host_config.h"
#include "cvserver/client.h"
#include "status/status.h"

namespace velmora::gui {

struct WindowServices {
  // The host owns these three and outlives the window. The configuration record: every change a
  // command makes goes through its lock and its save, as the sessions' changes do.
  config::SharedConfig* config = nullptr;
  cvserver::Client* coordination = nullptr;
  status::HostStatus* status = nullptr;
  // Sent with every registration.
  std::string lan_address;
  std::string version;
  // Registers every folder again, waiting for all requests; may be empty.
  std::function<void()> re_register;
  // Runs the shutdown sequence when the window is closed, before its loop ends; may be empty.
  std::function<void()> exit;
  // Creates a destination directory with its missing parents.
  std::function<Result<void>(const std::filesystem::path&)> create_directories;
  // Shows a directory in the desktop's file manager, without waiting for it.
  std::function<void(const std::string&)> open_folder;
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  // True when windows can be shown; without a display the host runs headless.
  virtual bool HasDisplay() const = 0;
  // An error box for a failure that ends the start; returns once the user has closed it.
  virtual void ShowStartupError(std::string_view title, std::string_view text) = 0;
  // Runs the manager window on the calling thread; returns once it has been closed (after the
  // exit hook) and everything it started has ended.
  virtual void RunHostManagerGUI(WindowServices services) = 0;
};

}  // namespace velmora::gui
