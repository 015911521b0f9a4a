// How a session's progress reads for people: byte counts with a unit, and the syncing line
// ("Syncing 42 % · 1.2 of 2.9 GB").
#pragma once

#include <cstdint>
#include <string>

namespace velmora::status {

// `bytes` in the largest decimal unit (B, kB, MB, GB, TB) that leaves at least 1, one decimal
// below a hundred: "812 B", "1.2 MB", "340 GB".
std::string ByteCount(std::int64_t bytes);

// Whole percent of `done` against `total`, never above 100; 0 for a total of 0.
std::int64_t Percent(std::int64_t done, std::int64_t total);

// "Syncing 42 % · 1.2 of 2.9 GB": both counts in the total's unit, so they compare at a glance.
std::string SyncingText(std::int64_t bytes_done, std::int64_t bytes_total);

}  // namespace velmora::status
