/*
 * Formats counters, durations and timestamps as short display texts, without keeping any state
 * between calls.
 */
#include "gui/sync_texts.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>

#include "status/progress_text.h"

namespace velmora::gui {

std::string ProgressText(const status::ProgressSnapshot& progress) {
  if (progress.bytes_total > 0) {
    return status::SyncingText(progress.bytes_done, progress.bytes_total);
  }
  if (progress.files_total > 0) {
    return fmt::format("Syncing {} % · {} of {} files",
                       status::Percent(progress.files_done, progress.files_total),
                       progress.files_done, progress.files_total);
  }
  return "Syncing";
}

std::string DurationText(double seconds) {
  // Written as a negation so that NaN, for which every ordering comparison is false, becomes 0
  // along with the negative values.
  if (!(seconds >= 0)) seconds = 0;
  if (seconds < 10) return fmt::format("{:.1f} s", seconds);
  const auto whole = static_cast<std::int64_t>(seconds);
  if (whole < 60) return fmt::format("{} s", whole);
  if (whole < 3600) return fmt::format("{} min {:02} s", whole / 60, whole % 60);
  // Leftover seconds are dropped: 7620 s gives 2 h, and the remaining 420 s give "07 min".
  return fmt::format("{} h {:02} min", whole / 3600, whole % 3600 / 60);
}

std::string LocalTimeText(std::int64_t unix_ms) {
  // Whole seconds are enough for the format; the division drops the milliseconds.
  const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
  return fmt::format("{:%Y-%m-%d %H:%M:%S}", fmt::localtime(seconds));
}

}  // namespace velmora::gui
