#include "host/presence.h"

#include "base/interruptible_sleep.h"

namespace velmora::host {
namespace {

void SendHeartbeat(const config::SharedConfig& config, cvserver::Client& client,
                   const std::function<void(bool answered)>& answered) {
  // Read afresh for every beat, so folders added or removed meanwhile are in the next one.
  const config::HostConfig settings = config.Snapshot();
  const std::vector<std::string> keys = settings.GetAllSyncKeys();
  if (keys.empty()) return;
  const bool ok = client.SendBatchHeartbeat(settings.server_url, keys).has_value();
  if (answered) answered(ok);
}

}  // namespace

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
                  std::stop_token stop, std::chrono::milliseconds interval,
                  const std::function<void(bool answered)>& answered) {
  SendHeartbeat(config, client, answered);
  auto due = HeartbeatClock::now() + interval;
  while (SleepUntil(stop, due)) {
    SendHeartbeat(config, client, answered);
    due = NextHeartbeatDue(due, HeartbeatClock::now(), interval);
  }
}

}  // namespace velmora::host
