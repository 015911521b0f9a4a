// The window's texts about syncs: a running session's progress for the Last Sync cell, and the
// durations and times of the history window. Byte counts read as status/progress_text.h writes
// them, as in the terminal.
#pragma once

#include <cstdint>
#include <string>

#include "status/progress.h"

namespace velmora::gui {

// "Syncing 42 % · 1.2 of 2.9 GB": the share of the planned bytes received, both amounts in the
// unit of the total. Without planned bytes (only empty files), the share of the planned files
// ("Syncing 50 % · 1 of 2 files"); before the plan, or with nothing to receive, only "Syncing".
std::string ProgressText(const status::ProgressSnapshot& progress);

// "0.4 s", "42 s", "3 min 05 s", "2 h 07 min".
std::string DurationText(double seconds);

// The local time of `unix_ms` as the Last Sync cell shows it: "2026-12-15 09:42:05".
std::string LocalTimeText(std::int64_t unix_ms);

}  // namespace velmora::gui
