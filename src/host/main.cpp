#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "host/host_app.h"
#ifdef VELMORA_WITH_GUI
#include "gui/qt_desktop.h"
#endif

int main(int argc, char** argv) {
  // Lines on standard output are read by people and scripts as they happen, also through a
  // pipe or into a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // A client that vanishes must not end the host; writes report the broken pipe instead.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
#ifdef VELMORA_WITH_GUI
  // Makes no window and no application object until one is to be shown.
  velmora::gui::QtDesktop desktop;
  return velmora::host::RunHost(args, &desktop);
#else
  return velmora::host::RunHost(args, nullptr);
#endif
}
