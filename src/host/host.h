// The running host: the state that start-up makes and the tasks share, the tasks themselves, and
// the orderly stop. The host owns everything its tasks touch and joins every task before any of
// it goes, so no task outlives what it points at and nothing needs to be shared or global.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "config/config_watcher.h"
#include "config/host_config.h"
#include "cvserver/client.h"
#include "discovery/responder.h"
#include "gui/window_services.h"
#include "host/connection_registry.h"
#include "host/shutdown.h"
#include "host/signal_waiter.h"
#include "session/connection_handler.h"
#include "session/session.h"
#include "status/status.h"
#include "transport/tcp.h"
#include "upnp/mapping.h"
#include "webrtcconn/signalling_listener.h"

namespace velmora::host {

// A start-up failure as the user is shown it: a title and a sentence.
struct StartupFailure {
  std::string title;
  std::string text;
};

class Host {
 public:
  // `overrides` are the command line's port and server, which stay in force over the file's
  // values also when the file is read again.
  Host(config::HostConfig settings, std::filesystem::path config_path,
       config::ConfigOverrides overrides = {});
  // Stops whatever still runs and joins every task. Without a shutdown sequence before it (a
  // failed start), no offline notice goes out and a router mapping stays.
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Start-up after the configuration is loaded, in this order: the LAN address, every folder
  // registered, the TLS identity, the signal waiter, the background tasks, the listener, the
  // connection sources, the watch on the configuration file. A failure is one the user must
  // see; the host then ends with status 1.
  std::expected<void, StartupFailure> Start();

  // The main thread's part without a window: one line, then the wait for the stop signal.
  // Returns the exit status. (The manager window will run here instead, with Hooks(), and the
  // host returns 0 once its message loop has ended.)
  int RunHeadless();

  // The shutdown sequence: the router mapping removed, the offline notice, then every task
  // stopped. Callable from any thread; runs once, and a second caller waits for the first.
  void Shutdown();

  // What the manager window calls: re-register after a change to the folders; exit when its
  // main window is destroyed.
  WindowHooks Hooks();

  // What the manager window needs: the host's configuration, coordination client and status
  // state, its LAN address and version, and the hooks. Valid while the host lives.
  gui::WindowServices ForWindow();

 private:
  void RegisterAll();
  // Tasks started at start, before the listener: heartbeat, the daily sweep of expired versions,
  // LAN discovery, UPnP, one relay task per folder.
  void StartBackgroundTasks();
  void StartRelayTasks(const config::HostConfig& at_start);
  // What brings connections once the port is bound: the accept loop (and the signalling
  // listener, which gives its data-channel connections to the same handler).
  void StartConnectionSources();
  // Edits of the configuration file (by hand, with velmora-folders) taken up while running.
  // Without the watch the host still serves the folders it has, so a failure is only reported.
  void WatchConfigFile();
  // The one stop signal, then what blocks the tasks closed: the listener and every connection.
  void StopEverything();

  std::stop_source stop_;
  const std::int64_t listen_port_;
  config::SharedConfig config_;
  cvserver::Client client_;
  status::HostStatus status_;
  upnp::MappingHolder mapping_;
  session::SessionServices services_;
  ShutdownSequence shutdown_;
  std::string lan_address_;
  std::optional<session::ConnectionHandler> handler_;  // once the TLS identity exists

  std::mutex listener_mutex_;  // the listener is bound on the main thread, closed from any
  std::optional<transport::TCPListener> listener_;
  ConnectionRegistry connections_;

  // Tasks; the destructor joins them before any of the state above goes.
  std::unique_ptr<SignalWaiter> signal_waiter_;
  std::jthread heartbeat_;
  std::jthread versions_sweeper_;
  std::unique_ptr<discovery::Responder> discovery_;
  std::jthread upnp_;
  std::vector<std::jthread> relays_;
  std::jthread accept_loop_;
  std::optional<config::ConfigFileWatcher> config_watcher_;
  std::unique_ptr<webrtcconn::SignallingListener> signalling_;
};

}  // namespace velmora::host
