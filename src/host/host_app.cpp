#include "host/host_app.h"

#include <fmt/format.h>

#include "base/console.h"
#include "config/config_path.h"
#include "host/host.h"
#include "host/options.h"

namespace velmora::host {
namespace {

// Start-up failures go to standard error, title first, and with a display also into an error
// box, with or without -nogui: someone may be looking at the screen rather than at a console.
int ShowStartupFailure(desktop::Desktop* desktop, const StartupFailure& failure) {
  WriteOut(stderr, fmt::format("{}: {}\n", failure.title, failure.text));
  if (desktop != nullptr && desktop->HasDisplay()) {
    desktop->ShowStartupError(failure.title, failure.text);
  }
  return 1;
}

}  // namespace

int RunHost(std::span<const std::string> args, desktop::Desktop* desktop) {
  const auto options = ParseOptions(args, config::DefaultConfigPath());
  if (!options) {
    WriteOut(stderr, options.error().text);
    return options.error().status;
  }

  // The command line wins over the file, also after the file is read again.
  config::ConfigOverrides overrides;
  if (options->port != 0) overrides.listen_port = options->port;
  if (!options->server.empty()) overrides.server_url = options->server;

  Host host(options->config_path, std::move(overrides));
  if (auto started = host.Start(); !started) return ShowStartupFailure(desktop, started.error());
  // A signal during the start has run the shutdown sequence already.
  if (host.Ending()) return 0;

  // ---- Hand-over to the manager window, or the headless wait. ----
  const bool windowed = !options->nogui && desktop != nullptr && desktop->HasDisplay();
  if (!options->nogui && !windowed) {
    WriteOut(stderr, fmt::format("{}: running headless, as with -nogui.\n",
                                 desktop == nullptr ? "Built without the manager window"
                                                    : "No display found"));
  }
  if (!windowed) return host.RunHeadless();
  // Closing the window runs the exit hook (the shutdown sequence) and ends its loop.
  desktop->RunHostManagerGUI(host.ForWindow());
  return 0;
}

}  // namespace velmora::host
