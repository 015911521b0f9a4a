// The host program from start to end: options, configuration, TLS identity, listener, accept
// loop and the wait for the stop signal.
#pragma once

#include <span>
#include <string>

namespace velmora::host {

// Runs the host with the arguments after the program name and returns the exit status: 0 after
// an orderly stop or a request for help, 1 when start-up fails, 2 for a bad command line.
int RunHost(std::span<const std::string> args);

// Flushes standard output and error and ends the process at once with `status`. Connection
// threads are detached and may still be inside a session or a TLS handshake; running the
// destructors of statics and the libraries' exit handlers under them could crash a process
// that is only meant to end.
[[noreturn]] void EndProcess(int status);

}  // namespace velmora::host
