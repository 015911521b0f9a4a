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
#include "config/folder_service.h"
#include "config/host_config.h"
#include "cvserver/client.h"
#include "desktop/desktop.h"
#include "discovery/responder.h"
#include "history/history_writer.h"
#include "host/connection_registry.h"
#include "host/handshake_bound.h"
#include "host/registration_worker.h"
#include "host/shutdown.h"
#include "host/signal_waiter.h"
#include "session/connection_handler.h"
#include "session/session.h"
#include "status/status.h"
#include "status/status_file.h"
#include "transport/tcp.h"
#include "upnp/mapping.h"
#include "upnp/mapping_task.h"
#include "webrtcconn/signalling_listener.h"

namespace velmora::host {

// A start-up failure as the user is shown it: a title and a sentence.
struct StartupFailure {
  std::string title;
  std::string text;
};

class Host {
 public:
  // `config_path` is read by Start(). `overrides` are the command line's port and server, which
  // stay in force over the file's values also when the file is read again.
  Host(std::filesystem::path config_path, config::ConfigOverrides overrides = {});
  // Stops whatever still runs and joins every task. Without a shutdown sequence before it (a
  // failed start), no offline notice goes out and a router mapping stays.
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Start-up, in this order: the signal handlers (so that a signal at any later moment ends the
  // host in order), the configuration, the LAN address, every folder registered, the TLS
  // identity, the stale temporary files of every folder removed, the background tasks, the listener, the connection sources, the watch on the
  // configuration file. A failure is one the user must see; the host then ends with status 1.
  // A signal during the start runs the shutdown sequence and cuts the start short: Start()
  // then returns without a failure and Ending() is true.
  std::expected<void, StartupFailure> Start();

  // True once the shutdown sequence has begun.
  bool Ending() const { return ending_.stop_requested(); }

  // The main thread's part without a window: one line, then the wait for the stop signal.
  // Returns the exit status.
  int RunHeadless();

  // The shutdown sequence: the router mapping removed, the offline notice, then every task
  // stopped. Callable from any thread; runs once, and a second caller waits for the first.
  void Shutdown();

  // What the manager window needs: the folder service, the coordination client and status
  // state, the version and the bound port, the signal that the host is ending and the exit
  // hook. Valid while the host lives.
  desktop::WindowServices ForWindow();

 private:
  // Loads the configuration file into the shared record; a file that does not exist gives the
  // defaults.
  std::expected<void, StartupFailure> LoadConfig();
  // Tasks started at start, before the listener: heartbeat, the daily sweep of expired versions,
  // LAN discovery, the router mapping, one relay task per folder.
  void StartBackgroundTasks(const config::HostConfig& at_start);
  void StartRelayTasks(const config::HostConfig& at_start);
  // The router mapping task's news: the status and banner texts, and a changed external address.
  void ShowMappingState(const upnp::MappingState& state);
  void ExternalAddressChanged(const std::string& previous, const std::string& current);
  // What brings connections once the port is bound: the accept loop (and the signalling
  // listener, which gives its data-channel connections to the same handler).
  void StartConnectionSources(const config::HostConfig& at_start);
  // A connection from the accept loop: served on a task of its own, unless its address has
  // too many handshakes under way (handshake_bound.h).
  void ServeAccepted(std::unique_ptr<transport::Connection> connection);
  // The status file for `velmora-folders status`, once the port is bound. Without it the host
  // serves as before, so a failure (another host on the same configuration) is only reported.
  void StartStatusFile();
  // Edits of the configuration file (by hand, with velmora-folders) taken up while running.
  // Without the watch the host still serves the folders it has, so a failure is only reported.
  void WatchConfigFile();
  // The one stop signal, then what blocks the tasks closed: the listener and every connection.
  void StopEverything();

  // Requested as the shutdown sequence begins; the window closes itself on it.
  std::stop_source ending_;
  std::stop_source stop_;
  // The port bound at start, which the host serves until it restarts.
  std::int64_t listen_port_ = 0;
  config::SharedConfig config_;
  cvserver::Client client_;
  status::HostStatus status_;
  // Every session attempt's record goes here; its thread writes what is queued when it goes.
  history::HistoryWriter history_;
  upnp::MappingHolder mapping_;
  session::SessionServices services_;
  ShutdownSequence shutdown_;
  std::string lan_address_;
  std::optional<session::ConnectionHandler> handler_;  // once the TLS identity exists
  // The registrations that follow every change of the folders, and the one way to change one.
  RegistrationWorker registrar_;
  config::FolderService folders_;

  std::mutex listener_mutex_;  // the listener is bound on the main thread, closed from any
  std::optional<transport::TCPListener> listener_;
  ConnectionRegistry connections_;
  HandshakeBound handshakes_{kHandshakesPerAddress};

  // Tasks; the destructor joins them before any of the state above goes.
  std::unique_ptr<SignalWaiter> signal_waiter_;
  std::jthread heartbeat_;
  std::jthread versions_sweeper_;
  std::unique_ptr<discovery::Responder> discovery_;
  std::jthread upnp_;
  std::vector<std::jthread> relays_;
  std::jthread accept_loop_;
  std::optional<config::ConfigFileWatcher> config_watcher_;
  std::optional<status::StatusFile> status_file_;  // removed once its writer has been joined
  std::jthread status_writer_;
  std::unique_ptr<webrtcconn::SignallingListener> signalling_;
};

}  // namespace velmora::host
