#include "host/status_file_task.h"

#include <fmt/format.h>

#include <cstdio>

#include "base/console.h"

namespace velmora::host {

void RunStatusFileWriter(const status::StatusFile& file, const status::HostStatus& status,
                         std::string_view version, std::stop_token stop) {
  bool failing = false;
  while (!stop.stop_requested()) {
    // Read before the state is taken, so that a change made meanwhile is written next time.
    const std::uint64_t seen = status.ChangeCount();
    const status::HostState state = status::CurrentState(status, version);
    if (auto written = file.Write(state); !written && !failing) {
      WriteOut(stderr, fmt::format("Could not write the status file: {}\n", written.error()));
      failing = true;
    } else if (written) {
      failing = false;
    }
    status.WaitForChange(seen, state.sessions.empty() ? kStatusWhileIdle : kStatusWhileSyncing,
                         stop);
  }
}

}  // namespace velmora::host
