// The host program from start to end: the command line, the configuration, then the host.
#pragma once

#include <span>
#include <string>

namespace velmora::host {

// Runs the host with the arguments after the program name and returns the exit status: 0 after
// an orderly stop or a request for help, 1 when start-up fails, 2 for a bad command line.
int RunHost(std::span<const std::string> args);

}  // namespace velmora::host
