// The orderly end of a running host: the router's port mapping removed, the coordination server
// told that every folder is offline, then every task told to stop.
#pragma once

#include <functional>
#include <mutex>

#include "config/host_config.h"
#include "cvserver/client.h"
#include "upnp/mapping.h"

namespace velmora::host {

class ShutdownSequence {
 public:
  // `stop_everything` gives the host's one stop signal and closes what its tasks block on.
  ShutdownSequence(upnp::MappingHolder& mapping, const config::SharedConfig& config,
                   cvserver::Client& client, std::function<void()> stop_everything);

  // Runs the sequence the first time it is called. A signal may arrive while the window is
  // being destroyed, so two threads may call this at the same moment: the second waits until
  // the first run is over and then returns, so that neither ends the host before the offline
  // notice has gone out, and nothing is sent twice. Failures of the two requests are ignored;
  // each is bounded by its own time limit.
  void Run();

 private:
  upnp::MappingHolder& mapping_;
  const config::SharedConfig& config_;
  cvserver::Client& client_;
  std::function<void()> stop_everything_;
  std::once_flag once_;
};

}  // namespace velmora::host
