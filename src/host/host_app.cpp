#include "host/host_app.h"

#include <fmt/format.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "base/strings.h"
#include "config/host_config.h"
#include "cvserver/client.h"
#include "discovery/discovery_message.h"
#include "discovery/local_addresses.h"
#include "discovery/responder.h"
#include "gui/status.h"
#include "host/accept_loop.h"
#include "host/computer_name.h"
#include "host/connection_handler.h"
#include "host/console.h"
#include "host/options.h"
#include "host/presence.h"
#include "host/session.h"
#include "host/shutdown.h"
#include "host/signal_waiter.h"
#include "transport/relay.h"
#include "transport/tcp.h"
#include "transport/tls.h"
#include "upnp/mapping.h"
#include "upnp/upnp_task.h"

namespace velmora::host {
namespace {

// Until the manager window exists, start-up failures that it would show in a message box go to
// standard error, its title first.
int startupFailure(std::string_view title, std::string_view text) {
  WriteOut(stderr, fmt::format("{}: {}\n", title, text));
  return 1;
}

void waitForStop(std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait(lock, stop, [] { return false; });
}

// The background tasks are never joined: the process ends without waiting for them, so each
// owns copies or shared pointers of everything it touches.
template <class Task>
void startDetached(Task task) {
  std::thread(std::move(task)).detach();
}

std::string chooseLanAddress() {
  const std::vector<std::string> addresses = discovery::GetLocalIPv4List();
  return addresses.empty() ? std::string("127.0.0.1") : addresses.front();
}

// The UPnP outcome goes where the manager window reads it; headless, only the UPnP status is
// kept.
upnp::StatusSink statusSinkFor(std::shared_ptr<gui::HostStatus> status) {
  return upnp::StatusSink{
      .setUPnPStatus = [status](const std::string& text) { status->SetUPnPStatus(text); },
      .setBanner = [status](const std::string& text) { status->UpdateHostStatusBanner(text); },
  };
}

// One relay task per folder present now, also for a folder without a key; each keeps the key
// and password it starts with until the host restarts.
void startRelayTasks(const config::HostConfig& settings, std::stop_token cancel,
                     const ConnectionHandler& handler) {
  if (trimSpace(settings.relay_address).empty()) return;
  for (const config::FolderEntry& folder : settings.folders) {
    startDetached([cancel, address = settings.relay_address, key = folder.sync_key,
                   password = folder.password, handler] {
      transport::ConnectHostToRelay(cancel, address, key, password, handler);
    });
  }
}

}  // namespace

void EndProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

int RunHost(std::span<const std::string> args) {
  const std::string default_config_path = DefaultConfigPath();
  const auto options = ParseOptions(args, default_config_path);
  if (!options) {
    WriteOut(stderr, options.error().text);
    return options.error().status;
  }

  auto loaded = config::LoadHostConfig(options->config_path);
  if (!loaded) {
    return startupFailure("Config Error", fmt::format("Failed to load config: {}", loaded.error()));
  }
  config::HostConfig& settings = loaded->config;
  if (options->port != 0) settings.listen_port = options->port;
  if (!options->server.empty()) settings.server_url = options->server;
  const std::int64_t listen_port = settings.listen_port;
  auto shared_config =
      std::make_shared<config::SharedConfig>(std::move(settings), options->config_path);
  // Made before any task runs: the UPnP task, the sessions and the manager window share it.
  auto status = std::make_shared<gui::HostStatus>();

  const std::string lan_address = chooseLanAddress();
  cvserver::Client& coordination = cvserver::SharedClient();
  registerAllFolders(*shared_config, lan_address, coordination);

  auto identity = transport::GenerateInMemoryTLSCert();
  if (!identity) {
    return startupFailure("TLS Error",
                          fmt::format("Failed to initialize TLS: {}", identity.error()));
  }

  // Given once, by the shutdown sequence; the accept loop, the heartbeat, the discovery
  // responder and the headless wait heed it.
  std::stop_source stop_signal;
  // Fired once at shutdown; tasks that talk to the outside (router, relays, signalling) heed it.
  std::stop_source cancellation;
  auto mapping = std::make_shared<upnp::MappingHolder>();
  auto shutdown = std::make_shared<ShutdownSequence>(mapping, shared_config, coordination,
                                                     stop_signal, cancellation);
  // For the manager window; the signal waiter ends the host the same way as closing it.
  const WindowHooks window_hooks{
      .re_register =
          [shared_config, lan_address, &coordination] {
            registerAllFolders(*shared_config, lan_address, coordination);
          },
      .exit =
          [shutdown] {
            shutdown->run();
            EndProcess(0);
          },
  };
  auto signal_waiter = SignalWaiter::Start(window_hooks.exit);
  if (!signal_waiter) {
    return startupFailure("Signal Error",
                          fmt::format("Failed to watch for signals: {}", signal_waiter.error()));
  }

  startDetached([shared_config, &coordination, stop = stop_signal.get_token()] {
    runHeartbeat(*shared_config, coordination, stop);
  });

  const config::HostConfig at_start = shared_config->snapshot();
  std::string computer_name = ComputerName();
  if (computer_name.empty()) computer_name = discovery::kFallbackHostName;
  // Answers until the stop signal. Without discovery the host still serves everyone who knows
  // its address, so a port that cannot be bound is no reason to stop.
  const auto discovery_responder = discovery::StartResponder(at_start.discovery_port, computer_name,
                                                             listen_port, stop_signal.get_token());

  startDetached([cancel = cancellation.get_token(), listen_port, lan_address, mapping,
                 sink = statusSinkFor(status)] {
    upnp::RunUPnPTask(cancel, listen_port, lan_address, std::string(kVersionText), *mapping, sink);
  });

  auto services = std::make_shared<SessionServices>();
  services->config = shared_config;
  services->computer_name = ComputerName;
  services->status = status;
  const ConnectionHandler handler(*identity, services);

  startRelayTasks(at_start, cancellation.get_token(), handler);

  auto listener = transport::TcpListener::Listen(fmt::format("0.0.0.0:{}", listen_port));
  if (!listener) {
    return startupFailure(
        "Port Error", fmt::format("Failed to bind TCP port {}: {}", listen_port, listener.error()));
  }

  // The WebRTC signalling listener starts here, with the same handler.

  std::jthread accept_loop([&listener, stop = stop_signal.get_token(), handler] {
    // Each connection thread gets its own copy of the handler: those threads are detached and
    // may outlive this function.
    RunAcceptLoop([&listener] { return listener->accept(); }, stop,
                  [handler](std::unique_ptr<transport::Connection> connection) {
                    handler.handleAccepted(std::move(connection));
                  });
  });

  // The manager window is not built yet, so the host runs headless with or without -nogui.
  WriteOut(stdout,
           fmt::format("Velmora Host running in headless mode on port {}...\n", listen_port));
  waitForStop(stop_signal.get_token());

  listener->close();
  cancellation.request_stop();
  return 0;
}

}  // namespace velmora::host
