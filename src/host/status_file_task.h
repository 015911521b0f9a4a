// Keeps the status file (status/status_file.h) up to date for as long as the host runs.
#pragma once

#include <chrono>
#include <latch>
#include <stop_token>
#include <string_view>

#include "status/status.h"
#include "status/status_file.h"

namespace velmora::host {

// How often the file is written again while a session runs: often enough that a progress shown
// in a terminal moves, seldom enough to cost nothing next to the transfer.
inline constexpr std::chrono::milliseconds kStatusWhileSyncing = std::chrono::seconds(1);
// Without a session only changes rewrite the file; this refreshes its time now and then.
inline constexpr std::chrono::milliseconds kStatusWhileIdle = std::chrono::minutes(1);

// Runs on the calling thread until `stop`: writes the file at once and then counts `first_written`
// down (it is not touched again), then writes on every change of `status` and at the intervals
// above. A failed write is reported once on standard error, and again only after a write has
// succeeded.
void RunStatusFileWriter(const status::StatusFile& file, const status::HostStatus& status,
                         std::string_view version, std::latch& first_written,
                         std::stop_token stop);

}  // namespace velmora::host
