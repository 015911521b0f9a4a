// Retention of kept versions: what a folder keeps longer than its keep_versions_days goes, after
// each session and once a day, and never while a session writes.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>

#include "session/session.h"
#include "syncengine/destination.h"

namespace velmora::session {

// Removes from `destination` the versions kept for more than `keep_days` days before `now`.
void RemoveExpiredVersions(syncengine::Destination& destination, std::int64_t keep_days,
                           std::chrono::system_clock::time_point now);

// The same for every folder that keeps versions, each while it holds the folder's claim and its
// lock; a folder that a session or a restore is using is left for the next time (a session
// cleans up after itself).
void SweepExpiredVersions(SessionServices& services, std::chrono::system_clock::time_point now);

// Sweeps at once and then once a day, until `stop`.
void RunVersionsSweeper(SessionServices& services, std::stop_token stop);

}  // namespace velmora::session
