// Keeping the coordination server told that this host is alive: one heartbeat for all folders at
// start and then at a steady interval. (Registrations are the registration worker's.)
//
// Every coordination server failure here is ignored: the next heartbeat is the only retry.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

#include "config/host_config.h"
#include "cvserver/client.h"

namespace velmora::host {

inline constexpr std::chrono::milliseconds kHeartbeatInterval = std::chrono::seconds(60);

using HeartbeatClock = std::chrono::steady_clock;

// The moment of the heartbeat that follows the one due at `due`, whose request ended at `now`.
// Beats stay on the grid of `interval` from the start; when a request outlasts the interval the
// next beat is due at once, and further missed beats are dropped rather than sent in a burst.
HeartbeatClock::time_point NextHeartbeatDue(HeartbeatClock::time_point due,
                                            HeartbeatClock::time_point now,
                                            std::chrono::milliseconds interval);

// Runs on the calling thread until `stop`: one heartbeat at once, then one every `interval`,
// each with the keys of the folders at that moment. Sends nothing while no folder has a key.
// `answered` (when set) hears after each request whether the server answered it.
void RunHeartbeat(const config::SharedConfig& config, cvserver::Client& client,
                  std::stop_token stop, std::chrono::milliseconds interval = kHeartbeatInterval,
                  const std::function<void(bool answered)>& answered = {});

}  // namespace velmora::host
