#include "host/host.h"

#include <fmt/format.h>

#include <latch>

#include "base/console.h"
#include "base/interruptible_sleep.h"
#include "base/strings.h"
#include "discovery/discovery_message.h"
#include "discovery/local_addresses.h"
#include "host/accept_loop.h"
#include "host/computer_name.h"
#include "host/presence.h"
#include "host/status_file_task.h"
#include "host/webrtc_signalling.h"
#include "session/versions_cleanup.h"
#include "status/banners.h"
#include "syncengine/destination.h"
#include "transport/relay.h"
#include "transport/tls.h"
#include "upnp/mapping_task.h"

namespace velmora::host {
namespace {

std::string ChooseLANAddress() {
  const std::vector<std::string> addresses = discovery::GetLocalIPv4List();
  return addresses.empty() ? std::string("127.0.0.1") : addresses.front();
}

}  // namespace

Host::Host(std::filesystem::path config_path, config::ConfigOverrides overrides)
    : config_(config::HostConfig{}, std::move(config_path), std::move(overrides)),
      // Requests under way when the host stops are abandoned; the offline notice goes out
      // before the stop, so it is never cut short.
      client_(cvserver::kRequestLimit, stop_.get_token()),
      history_(history::HistoryPathFor(config_.Path())),
      shutdown_(mapping_, config_, client_, [this] { StopEverything(); }),
      registrar_(config_, client_, stop_.get_token()),
      folders_(config_, &registrar_) {
  services_.config = &config_;
  services_.status = &status_;
  services_.history = &history_;
  services_.computer_name = ComputerName;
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
  // Last: the file says the host runs until everything else has ended.
  if (status_writer_.joinable()) status_writer_.join();
  status_file_.reset();
}

std::expected<void, StartupFailure> Host::Start() {
  // A signal ends the host the same way as closing the manager window, from here on: the
  // registrations below may wait for a slow server for many seconds.
  auto waiter = SignalWaiter::Start([this] { Shutdown(); });
  if (!waiter) {
    return std::unexpected(StartupFailure{
        "Signal Error", fmt::format("Failed to watch for signals: {}", waiter.error())});
  }
  signal_waiter_ = std::move(*waiter);

  if (auto loaded = LoadConfig(); !loaded) return loaded;
  const config::HostConfig at_start = config_.Snapshot();
  listen_port_ = at_start.listen_port;
  services_.relay_server_address = at_start.relay_server_address;
  lan_address_ = ChooseLANAddress();
  // Registrations name the port bound below and the relay the relay tasks join, until a restart.
  registrar_.Serve({.lan_address = lan_address_,
                    .listen_port = listen_port_,
                    .relay_address = at_start.relay_address});
  if (!registrar_.RegisterAllAndWait(stop_.get_token())) return {};

  auto identity = transport::GenerateInMemoryTLSCert();
  if (!identity) {
    return std::unexpected(
        StartupFailure{"TLS Error", fmt::format("Failed to initialize TLS: {}", identity.error())});
  }
  handler_.emplace(std::move(*identity), services_);
  if (Ending()) return {};

  // Before the relay tasks and the listener: no session can be writing a temporary file yet.
  for (const config::FolderEntry& folder : at_start.folders) {
    auto destination = syncengine::Destination::Open(folder.target_folder);
    if (destination) destination->RemoveStaleTempFiles(stop_.get_token());
  }

  StartBackgroundTasks(at_start);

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
  status_.SetListening(std::chrono::system_clock::now(), static_cast<int>(listen_port_));
  StartStatusFile();
  StartConnectionSources(at_start);
  WatchConfigFile();
  return {};
}

std::expected<void, StartupFailure> Host::LoadConfig() {
  // The record starts as the defaults, which is what a missing file gives.
  if (auto loaded = config_.ReloadFromFile(); !loaded) {
    return std::unexpected(
        StartupFailure{"Config Error", fmt::format("Failed to load config: {}", loaded.error())});
  }
  return {};
}

void Host::StartBackgroundTasks(const config::HostConfig& at_start) {
  heartbeat_ = std::jthread([this] {
    RunHeartbeat(config_, client_, stop_.get_token(), kHeartbeatInterval,
                 [this](bool answered) { status_.SetCoordinationAnswered(answered); });
  });
  versions_sweeper_ =
      std::jthread([this] { session::RunVersionsSweeper(services_, stop_.get_token()); });

  std::string computer_name = ComputerName();
  if (computer_name.empty()) computer_name = discovery::kFallbackHostName;
  // Without discovery the host still serves everyone who knows its address, so a port that
  // cannot be bound is no reason to stop.
  auto responder = discovery::StartResponder(at_start.discovery_port, computer_name, listen_port_,
                                             stop_.get_token());
  if (responder) discovery_ = std::move(*responder);

  upnp_ = std::jthread([this] {
    const upnp::MappingTaskOptions options{.port = listen_port_, .lan_address = lan_address_};
    const upnp::MappingEvents events{
        .state_changed = [this](const upnp::MappingState& state) { ShowMappingState(state); },
        .external_address_changed =
            [this](const std::string& previous, const std::string& current) {
              ExternalAddressChanged(previous, current);
            },
    };
    upnp::RunMappingTask(stop_.get_token(), options, mapping_, events);
  });

  StartRelayTasks(at_start);
}

// The outcome goes where the manager window reads it; headless, only the status is kept.
void Host::ShowMappingState(const upnp::MappingState& state) {
  if (state.Mapped()) {
    status_.SetUPnPStatus(status::ActiveStatus(state.protocol), std::string(state.protocol));
    status_.UpdateHostStatusBanner(
        status::MappedBanner(session::kVersionText, listen_port_, state.protocol));
    return;
  }
  status_.SetUPnPStatus(std::string(status::kUPnPInactive));
  status_.UpdateHostStatusBanner(status::RunningBanner(session::kVersionText, listen_port_));
}

// Clients reach the host directly at this address; whoever tracks where the host can be reached
// hears of the change here.
void Host::ExternalAddressChanged(const std::string& previous, const std::string& current) {
  WriteOut(stdout,
           fmt::format("Router reports a new external address: {} (was {})\n", current, previous));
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

void Host::StartConnectionSources(const config::HostConfig& at_start) {
  // A data channel is served on its offer's task, like a relay connection on its relay task;
  // its client, like a direct one, starts its handshake as soon as the channel is open.
  signalling_ = StartWebRTCSignalling(
      at_start, config_, client_,
      [this](std::unique_ptr<transport::Connection> connection) {
        connections_.Serve(std::move(connection), [this](auto raw) {
          handler_->Serve(std::move(raw), session::Arrival::client_speaks_first);
        });
      },
      stop_.get_token());
  accept_loop_ = std::jthread([this] {
    RunAcceptLoop([this] { return listener_->Accept(); }, stop_.get_token(),
                  [this](std::unique_ptr<transport::Connection> connection) {
                    ServeAccepted(std::move(connection));
                  });
  });
}

void Host::ServeAccepted(std::unique_ptr<transport::Connection> connection) {
  auto slot = handshakes_.TryEnter(connection->RemoteAddress());
  // Its address has as many handshakes under way as it may: closed before it costs a thread.
  if (!slot) return;
  connections_.StartTask(std::move(connection), [this, slot = std::move(*slot)](auto raw) mutable {
    handler_->Serve(std::move(raw), session::Arrival::client_speaks_first,
                    [slot = std::move(slot)]() mutable { slot.Release(); });
  });
}

void Host::StartStatusFile() {
  auto file = status::StatusFile::Claim(status::StatusPathFor(config_.Path()));
  if (!file) {
    WriteOut(stderr, fmt::format("velmora-folders status will not see this host: {}\n",
                                 file.error()));
    return;
  }
  status_file_.emplace(std::move(*file));
  // The file is there before the host says it runs: `velmora-folders status` right after the
  // start line finds it.
  std::latch first_written(1);
  status_writer_ = std::jthread([this, &first_written] {
    RunStatusFileWriter(*status_file_, status_, session::kVersionText, first_written,
                        stop_.get_token());
  });
  first_written.wait();
}

void Host::WatchConfigFile() {
  auto watcher = config::ConfigFileWatcher::Start(config_.Path(), [this] {
    // The content is taken up at once, so a removal or a new password counts for the next
    // client; the server calls follow on the registration worker.
    if (auto taken = folders_.TakeUpFileChange(); !taken) {
      WriteOut(stderr,
               fmt::format("Ignoring the changed {}: {}\n", config_.Path().string(), taken.error()));
    }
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
  ending_.request_stop();
  shutdown_.Run();
}

desktop::WindowServices Host::ForWindow() {
  return desktop::WindowServices{
      .folders = &folders_,
      .coordination = &client_,
      .status = &status_,
      .version = std::string(session::kVersionText),
      .listen_port = listen_port_,
      .ending = ending_.get_token(),
      .exit = [this] { Shutdown(); },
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
