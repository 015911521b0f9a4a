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

#include "config/host_config.h"
#include "gui/status.h"
#include "host/accept_loop.h"
#include "host/computer_name.h"
#include "host/connection_handler.h"
#include "host/options.h"
#include "host/session.h"
#include "host/signal_waiter.h"
#include "transport/tcp.h"
#include "transport/tls.h"

namespace velmora::host {
namespace {

// Until the manager window exists, start-up failures that it would show in a message box go to
// standard error, its title first.
int startupFailure(std::string_view title, std::string_view text) {
  fmt::print(stderr, "{}: {}\n", title, text);
  return 1;
}

void waitForStop(std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait(lock, stop, [] { return false; });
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
    fmt::print(stderr, "{}", options.error().text);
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

  // The LAN address is the loopback one until local addresses can be enumerated; registering
  // the folders with the coordination server follows here, before the TLS identity is made.

  auto identity = transport::GenerateInMemoryTLSCert();
  if (!identity) {
    return startupFailure("TLS Error",
                          fmt::format("Failed to initialize TLS: {}", identity.error()));
  }

  // Given once, by the shutdown sequence; the accept loop and the headless wait heed it.
  std::stop_source stop_signal;
  // Fired once at shutdown; tasks that talk to the outside (router, relays, signalling) heed it.
  std::stop_source cancellation;
  const auto shutdown = [&stop_signal, &cancellation] {
    stop_signal.request_stop();
    cancellation.request_stop();
  };
  auto signal_waiter = SignalWaiter::Start([&shutdown] {
    shutdown();
    EndProcess(0);
  });
  if (!signal_waiter) {
    return startupFailure("Signal Error",
                          fmt::format("Failed to watch for signals: {}", signal_waiter.error()));
  }

  // The heartbeat task, the LAN discovery responder (given the computer name, "Host-PC" when
  // it has none), the UPnP task and the relay tasks start here, in that order.

  auto listener = transport::TcpListener::Listen(fmt::format("0.0.0.0:{}", listen_port));
  if (!listener) {
    return startupFailure(
        "Port Error", fmt::format("Failed to bind TCP port {}: {}", listen_port, listener.error()));
  }

  auto services = std::make_shared<SessionServices>();
  services->config = shared_config;
  services->computer_name = ComputerName;
  services->status = status;
  const ConnectionHandler handler(*identity, services);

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
  fmt::print(stdout, "Velmora Host running in headless mode on port {}...\n", listen_port);
  std::fflush(stdout);
  waitForStop(stop_signal.get_token());

  listener->close();
  cancellation.request_stop();
  return 0;
}

}  // namespace velmora::host
