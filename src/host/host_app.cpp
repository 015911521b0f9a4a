#include "host/host_app.h"

#include <fmt/format.h>

#include "config/config_path.h"
#include "config/host_config.h"
#include "host/console.h"
#include "host/host.h"
#include "host/options.h"

namespace velmora::host {
namespace {

// Until the manager window exists, start-up failures that it would show in a message box go to
// standard error, its title first.
int ShowStartupFailure(const StartupFailure& failure) {
  WriteOut(stderr, fmt::format("{}: {}\n", failure.title, failure.text));
  return 1;
}

}  // namespace

int RunHost(std::span<const std::string> args) {
  const auto options = ParseOptions(args, config::DefaultConfigPath());
  if (!options) {
    WriteOut(stderr, options.error().text);
    return options.error().status;
  }

  auto loaded = config::LoadHostConfig(options->config_path);
  if (!loaded) {
    return ShowStartupFailure(
        {"Config Error", fmt::format("Failed to load config: {}", loaded.error())});
  }
  // The command line wins over the file, also after the file is read again.
  config::ConfigOverrides overrides;
  if (options->port != 0) overrides.listen_port = options->port;
  if (!options->server.empty()) overrides.server_url = options->server;

  Host host(std::move(loaded->config), options->config_path, std::move(overrides));
  if (auto started = host.Start(); !started) return ShowStartupFailure(started.error());
  // The manager window is not built yet, so the host runs headless with or without -nogui.
  return host.RunHeadless();
}

}  // namespace velmora::host
