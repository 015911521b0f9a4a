// The orderly end of a running host: the router's port mapping removed, the coordination server
// told that every folder is offline, then the stop signal and the cancellation for every task.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

#include "config/host_config.h"
#include "cvserver/client.h"
#include "upnp/mapping.h"

namespace velmora::host {

class ShutdownSequence {
 public:
  // `stop_signal` is what the accept loop, the heartbeat, the discovery responder and the
  // headless wait heed; `cancellation` what the UPnP task, the relay tasks and the signalling
  // listener heed.
  ShutdownSequence(std::shared_ptr<upnp::MappingHolder> mapping,
                   std::shared_ptr<const config::SharedConfig> config, cvserver::Client& client,
                   std::stop_source stop_signal, std::stop_source cancellation);

  // Runs the sequence the first time it is called. A signal may arrive while the window is
  // being destroyed, so two threads may call this at the same moment: the second waits until
  // the first run is over and then returns, so that neither ends the process before the
  // offline notice has gone out, and nothing is sent twice. Failures of the two requests are
  // ignored; each is bounded by its own time limit.
  void run();

 private:
  std::shared_ptr<upnp::MappingHolder> mapping_;
  std::shared_ptr<const config::SharedConfig> config_;
  cvserver::Client& client_;
  std::stop_source stop_signal_;
  std::stop_source cancellation_;
  std::once_flag once_;
};

// What the manager window calls: after every change to the folders, and when its main window
// is destroyed.
struct WindowHooks {
  // Registers all folders again on the caller's thread, waiting for every request.
  std::function<void()> re_register;
  // Runs the shutdown sequence and ends the process with status 0; never returns.
  std::function<void()> exit;
};

}  // namespace velmora::host
