// The window's texts about syncs: a running session's progress for the Last Sync cell, and the
// sizes, durations and times of the history dialog. Sizes are 1000-based (a "GB" is 10^9 bytes),
// as file managers on this desktop count them.
#pragma once

#include <cstdint>
#include <string>

#include "status/progress.h"

namespace velmora::gui {

// "1.2 GB", "340.0 KB", "512 B": the largest unit that keeps the number at 1 or above, with one
// decimal (whole bytes below a kilobyte).
std::string SizeText(std::int64_t bytes);

// "Syncing 42 % · 1.2 of 2.9 GB": the share of the planned bytes received, both amounts in the
// unit of the total. Without planned bytes, the share of the planned files ("Syncing 50 % · 1 of
// 2 files"); before the plan, or with nothing to receive, only "Syncing". The percentage is
// rounded down, so 100 % means everything has arrived.
std::string ProgressText(const status::ProgressSnapshot& progress);

// "0.4 s", "42 s", "3 min 05 s", "2 h 07 min".
std::string DurationText(double seconds);

// The local time of `unix_ms` as the Last Sync cell shows it: "2026-12-15 09:42:05".
std::string LocalTimeText(std::int64_t unix_ms);

}  // namespace velmora::gui
