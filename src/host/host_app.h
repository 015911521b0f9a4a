// The host program from start to end: the command line, the configuration, then the host.
#pragma once

#include <span>
#include <string>

#include "desktop/desktop.h"

namespace velmora::host {

// Runs the host with the arguments after the program name and returns the exit status: 0 after
// an orderly stop or a request for help, 1 when start-up fails, 2 for a bad command line.
// `desktop` shows the manager window and start-up error boxes when there is a display; null
// in a build without a window toolkit.
int RunHost(std::span<const std::string> args, desktop::Desktop* desktop);

}  // namespace velmora::host
