#include "host/status_file_task.h"

#include <fmt/format.h>

#include <cstdio>

#include "base/console.h"

namespace velmora::host {

void RunStatusFileWriter(const status::StatusFile& file, const status::HostStatus& status,
                         std::string_view version, std::latch& first_written,
                         std::stop_token stop) {
  bool failing = false;
  // Writes the state as it is now; says whether a session runs.
  const auto write = [&] {
    const status::HostState state = status::CurrentState(status, version);
    if (auto written = file.Write(state); !written && !failing) {
      WriteOut(stderr, fmt::format("Could not write the status file: {}\n", written.error()));
      failing = true;
    } else if (written) {
      failing = false;
    }
    return !state.sessions.empty();
  };
  // Read before the state is taken, so that a change made meanwhile is written next time.
  std::uint64_t seen = status.ChangeCount();
  bool syncing = write();
  first_written.count_down();
  for (;;) {
    status.WaitForChange(seen, syncing ? kStatusWhileSyncing : kStatusWhileIdle, stop);
    if (stop.stop_requested()) return;
    seen = status.ChangeCount();
    syncing = write();
  }
}

}  // namespace velmora::host
