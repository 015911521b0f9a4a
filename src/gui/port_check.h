// The port check: asks the coordination server whether the listening port is reachable from the
// Internet, and tells the user through the banner and, when asked for, a message box.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cvserver/client.h"
#include "status/status.h"

namespace velmora::gui {

struct PortCheckRequest {
  std::string server_url;
  std::int64_t port = 0;
  std::string version;
  // host:port of the STUN/TURN relay server that clients fall back on.
  std::string relay_server_address;
  bool show_boxes = false;
};

// Sets the port-check button's caption; empty when there is no button.
using ButtonCaption = std::function<void(std::string caption)>;

// The checks one window has started, each on a thread of its own. Destroying this stops and joins
// them: a box a check waits on lets go of it, and the host has been stopped by then (the exit
// hook), which abandons any request under way.
class PortChecks {
 public:
  // Starts a check and returns at once. The button reads "Testing..." until the check and any
  // box it shows are over. `client` and `status` must outlive this object.
  void Perform(cvserver::Client& client, status::HostStatus& status, ButtonCaption button,
               PortCheckRequest request);

 private:
  struct Check {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Check> checks_;
};

}  // namespace velmora::gui
