#include "gui/sync_texts.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <string_view>

namespace velmora::gui {
namespace {

struct Unit {
  double size;
  std::string_view name;
};
constexpr std::array<Unit, 3> kUnits = {{{1e9, "GB"}, {1e6, "MB"}, {1e3, "KB"}}};

// The unit `bytes` is shown in; null for whole bytes.
const Unit* UnitFor(std::int64_t bytes) {
  for (const Unit& unit : kUnits) {
    if (static_cast<double>(bytes) >= unit.size) return &unit;
  }
  return nullptr;
}

std::string InUnit(std::int64_t bytes, const Unit* unit) {
  if (unit == nullptr) return fmt::format("{}", bytes);
  return fmt::format("{:.1f}", static_cast<double>(bytes) / unit->size);
}

int PercentOf(std::int64_t done, std::int64_t total) {
  const std::int64_t bounded = std::clamp<std::int64_t>(done, 0, total);
  // In floating point: done * 100 could overflow for sizes near the type's end.
  return static_cast<int>(
      std::floor(static_cast<double>(bounded) * 100.0 / static_cast<double>(total)));
}

}  // namespace

std::string SizeText(std::int64_t bytes) {
  const Unit* unit = UnitFor(bytes);
  return fmt::format("{} {}", InUnit(bytes, unit), unit == nullptr ? "B" : unit->name);
}

std::string ProgressText(const status::ProgressSnapshot& progress) {
  if (progress.bytes_total > 0) {
    const Unit* unit = UnitFor(progress.bytes_total);
    return fmt::format("Syncing {} % · {} of {} {}",
                       PercentOf(progress.bytes_done, progress.bytes_total),
                       InUnit(std::min(progress.bytes_done, progress.bytes_total), unit),
                       InUnit(progress.bytes_total, unit), unit == nullptr ? "B" : unit->name);
  }
  if (progress.files_total > 0) {
    return fmt::format("Syncing {} % · {} of {} files",
                       PercentOf(progress.files_done, progress.files_total),
                       std::min(progress.files_done, progress.files_total), progress.files_total);
  }
  return "Syncing";
}

std::string DurationText(double seconds) {
  if (!(seconds >= 0)) seconds = 0;
  if (seconds < 10) return fmt::format("{:.1f} s", seconds);
  const auto whole = static_cast<std::int64_t>(seconds);
  if (whole < 60) return fmt::format("{} s", whole);
  if (whole < 3600) return fmt::format("{} min {:02} s", whole / 60, whole % 60);
  return fmt::format("{} h {:02} min", whole / 3600, whole % 3600 / 60);
}

std::string LocalTimeText(std::int64_t unix_ms) {
  const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
  return fmt::format("{:%Y-%m-%d %H:%M:%S}", fmt::localtime(seconds));
}

}  // namespace velmora::gui
