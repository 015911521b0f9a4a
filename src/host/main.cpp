#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "host/host_app.h"

int main(int argc, char** argv) {
  // Lines on standard output are read by people and scripts as they happen, also through a
  // pipe or into a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // A client that vanishes must not end the host; writes report the broken pipe instead.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return velmora::host::RunHost(args);
}
