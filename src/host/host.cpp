#include "host/host.h"

#include <fmt/format.h>

#include "base/console.h"
#include "base/directories.h"
#include "base/interruptible_sleep.h"
#include "base/strings.h"
#include "discovery/discovery_message.h"
#include "discovery/local_addresses.h"
#include "host/accept_loop.h"
#include "host/computer_name.h"
#include "host/folder_changes.h"
#include "host/presence.h"
#include "host/upnp_banners.h"
#include "host/webrtc_signalling.h"
#include "session/versions_cleanup.h"
#include "transport/relay.h"
#include "transport/tls.h"
#include "upnp/upnp_task.h"

namespace velmora::host {
namespace {

std::string ChooseLANAddress() {
  const std::vector<std::string> addresses = discovery::GetLocalIPv4List();
  return addresses.empty() ? std::string("127.0.0.1") : addresses.front();
}

}  // namespace

Host::Host(config::HostConfig settings, std::filesystem::path config_path,
           config::ConfigOverrides overrides)
    : listen_port_(overrides.listen_port.value_or(settings.listen_port)),
      config_(std::move(settings), std::move(config_path), std::move(overrides)),
      // Requests under way when the host stops are abandoned; the offline notice goes out
      // before the stop, so it is never cut short.
      client_(cvserver::kRequestLimit, stop_.get_token()),
      shutdown_(mapping_, config_, client_, [this] { StopEverything(); }) {
  services_.config = &config_;
  services_.status = &status_;
  services_.computer_name = ComputerName;
  services_.relay_server_address = config_.Snapshot().relay_server_address;
}

Host::~Host() {
  StopEverything();
  // The waiter first: it may be running the shutdown sequence, which uses everything else.
  signal_waiter_.reset();
  // The watcher may be making server calls; the stop signal has cut them short.
  config_watcher_.reset();
  // Nothing hands in connections once these have ended; then the connections' tasks end.
  if (accept_loop_.joinable()) accept_loop_.join();
  signalling_.reset();
  relays_.clear();
  connections_.JoinAll();
  if (upnp_.joinable()) upnp_.join();
  if (heartbeat_.joinable()) heartbeat_.join();
  if (versions_sweeper_.joinable()) versions_sweeper_.join();
  discovery_.reset();
}

std::expected<void, StartupFailure> Host::Start() {
  lan_address_ = ChooseLANAddress();
  RegisterAll();

  auto identity = transport::GenerateInMemoryTLSCert();
  if (!identity) {
    return std::unexpected(
        StartupFailure{"TLS Error", fmt::format("Failed to initialize TLS: {}", identity.error())});
  }
  handler_.emplace(std::move(*identity), services_);

  // A signal ends the host the same way as closing the manager window.
  auto waiter = SignalWaiter::Start([this] { Shutdown(); });
  if (!waiter) {
    return std::unexpected(StartupFailure{
        "Signal Error", fmt::format("Failed to watch for signals: {}", waiter.error())});
  }
  signal_waiter_ = std::move(*waiter);

  StartBackgroundTasks();

  auto listener = transport::TCPListener::Listen(fmt::format("0.0.0.0:{}", listen_port_));
  if (!listener) {
    return std::unexpected(StartupFailure{
        "Port Error",
        fmt::format("Failed to bind TCP port {}: {}", listen_port_, listener.error())});
  }
  {
    std::lock_guard lock(listener_mutex_);
    listener_.emplace(std::move(*listener));
    // A stop that came while the port was being bound has found no listener to close.
    if (stop_.stop_requested()) listener_->Close();
  }
  StartConnectionSources();
  WatchConfigFile();
  return {};
}

void Host::RegisterAll() {
  registerAllFolders(config_, lan_address_, client_);
}

void Host::StartBackgroundTasks() {
  heartbeat_ = std::jthread([this] { RunHeartbeat(config_, client_, stop_.get_token()); });
  versions_sweeper_ =
      std::jthread([this] { session::RunVersionsSweeper(services_, stop_.get_token()); });

  const config::HostConfig at_start = config_.Snapshot();
  std::string computer_name = ComputerName();
  if (computer_name.empty()) computer_name = discovery::kFallbackHostName;
  // Without discovery the host still serves everyone who knows its address, so a port that
  // cannot be bound is no reason to stop.
  auto responder = discovery::StartResponder(at_start.discovery_port, computer_name, listen_port_,
                                             stop_.get_token());
  if (responder) discovery_ = std::move(*responder);

  upnp_ = std::jthread([this] {
    // The outcome goes where the manager window reads it; headless, only the UPnP status is
    // kept.
    upnp::RunUPnPTask(stop_.get_token(), listen_port_, lan_address_, mapping_, [this](bool mapped) {
      status_.SetUPnPStatus(std::string(mapped ? kUPnPActive : kUPnPInactive));
      status_.UpdateHostStatusBanner(mapped ? ActiveBanner(session::kVersionText, listen_port_)
                                            : InactiveBanner(session::kVersionText, listen_port_));
    });
  });

  StartRelayTasks(at_start);
}

// One relay task per folder present now, also for a folder without a key; each keeps the key
// and password it starts with until the host restarts.
void Host::StartRelayTasks(const config::HostConfig& at_start) {
  if (TrimSpace(at_start.relay_address).empty()) return;
  for (const config::FolderEntry& folder : at_start.folders) {
    relays_.emplace_back([this, address = at_start.relay_address, key = folder.sync_key,
                          password = folder.password] {
      transport::ConnectHostToRelay(stop_.get_token(), address, key, password,
                                    [this](std::unique_ptr<transport::Connection> connection) {
                                      connections_.Serve(std::move(connection), *handler_);
                                    });
    });
  }
}

void Host::StartConnectionSources() {
  // A data channel is served on its offer's task, like a relay connection on its relay task.
  signalling_ = StartWebRTCSignalling(
      config_.Snapshot(), config_, client_,
      [this](std::unique_ptr<transport::Connection> connection) {
        connections_.Serve(std::move(connection), *handler_);
      },
      stop_.get_token());
  accept_loop_ = std::jthread([this] {
    RunAcceptLoop([this] { return listener_->Accept(); }, stop_.get_token(),
                  [this](std::unique_ptr<transport::Connection> connection) {
                    connections_.StartTask(std::move(connection),
                                           [this](std::unique_ptr<transport::Connection> raw) {
                                             handler_->HandleAccepted(std::move(raw));
                                           });
                  });
  });
}

void Host::WatchConfigFile() {
  auto watcher = config::ConfigFileWatcher::Start(config_.Path(), [this] {
    ReactToConfigFileChange(
        config_, lan_address_, client_, [this] { RegisterAll(); }, stderr);
  });
  if (!watcher) {
    WriteOut(stderr, fmt::format("Changes to the configuration file need a restart: {}\n",
                                 watcher.error()));
    return;
  }
  config_watcher_.emplace(std::move(*watcher));
}

int Host::RunHeadless() {
  WriteOut(stdout,
           fmt::format("Velmora Host running in headless mode on port {}...\n", listen_port_));
  WaitForStop(stop_.get_token());
  return 0;
}

void Host::Shutdown() {
  shutdown_.Run();
}

WindowHooks Host::Hooks() {
  return WindowHooks{
      .re_register = [this] { RegisterAll(); },
      .exit = [this] { Shutdown(); },
  };
}

gui::WindowServices Host::ForWindow() {
  WindowHooks hooks = Hooks();
  return gui::WindowServices{
      .config = &config_,
      .coordination = &client_,
      .status = &status_,
      .lan_address = lan_address_,
      .version = std::string(session::kVersionText),
      .re_register = std::move(hooks.re_register),
      .exit = std::move(hooks.exit),
      .create_directories =
          [](const std::filesystem::path& path) { return CreateDirectories(path); },
      .open_folder = {},
  };
}

void Host::StopEverything() {
  stop_.request_stop();
  {
    std::lock_guard lock(listener_mutex_);
    if (listener_) listener_->Close();
  }
  connections_.CloseAll();
}

}  // namespace velmora::host
