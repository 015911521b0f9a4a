#include "host/presence.h"

#include "base/directories.h"
#include "base/interruptible_sleep.h"

namespace velmora::host {
namespace {

void SendHeartbeat(const config::SharedConfig& config, cvserver::Client& client) {
  // Read afresh for every beat, so folders added or removed in the window are in the next one.
  const config::HostConfig settings = config.Snapshot();
  const std::vector<std::string> keys = settings.GetAllSyncKeys();
  if (keys.empty()) return;
  (void)client.SendBatchHeartbeat(settings.server_url, keys);
}

}  // namespace

void registerAllFolders(const config::SharedConfig& config, std::string_view lan_address,
                        cvserver::Client& client) {
  // One copy for the whole round: the window may change the folders meanwhile, and it calls
  // this again after every change anyway.
  const config::HostConfig settings = config.Snapshot();
  for (const config::FolderEntry& folder : settings.folders) {
    if (folder.sync_key.empty()) continue;
    (void)client.RegisterHost(settings.server_url, folder.sync_key, folder.password, lan_address,
                              settings.listen_port, folder.name, settings.relay_address);
    if (settings.auto_create_folder && !folder.target_folder.empty()) {
      (void)CreateDirectories(folder.target_folder);
    }
  }
}

HeartbeatClock::time_point NextHeartbeatDue(HeartbeatClock::time_point due,
                                            HeartbeatClock::time_point now,
                                            std::chrono::milliseconds interval) {
  HeartbeatClock::time_point next = due + interval;
  if (next <= now) {
    // Beats fell due while the request ran: keep the latest of them (due now) and drop the rest.
    next += (now - next) / interval * interval;
  }
  return next;
}

void RunHeartbeat(const config::SharedConfig& config, cvserver::Client& client,
                  std::stop_token stop, std::chrono::milliseconds interval) {
  SendHeartbeat(config, client);
  auto due = HeartbeatClock::now() + interval;
  while (SleepUntil(stop, due)) {
    SendHeartbeat(config, client);
    due = NextHeartbeatDue(due, HeartbeatClock::now(), interval);
  }
}

}  // namespace velmora::host
