/*
 * Turns byte counts into short text for people. UnitFor picks a unit and its divisor, InUnit
 * prints a number with that divisor, and the public functions put the two together. SyncingText
 * picks once, from the total, and applies that divisor to both counts.
 */
#include "status/progress_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace velmora::status {
namespace {

constexpr std::array<std::string_view, 5> kUnits{"B", "kB", "MB", "GB", "TB"};

// The unit index for `bytes` and its divisor.
std::size_t UnitFor(std::int64_t bytes, double& divisor) {
  std::size_t unit = 0;
  divisor = 1;
  // 1'500'000 passes 1000 and 1'000'000 and stops at MB. The bound on `unit` keeps huge counts in
  // TB.
  while (unit + 1 < kUnits.size() && static_cast<double>(bytes) >= divisor * 1000) {
    divisor *= 1000;
    ++unit;
  }
  return unit;
}

std::string InUnit(std::int64_t bytes, double divisor) {
  const double value = static_cast<double>(bytes) / divisor;
  // Plain bytes are whole, so they get no decimal: 812, not 812.0.
  if (divisor == 1) return fmt::format("{}", bytes);
  return value < 100 ? fmt::format("{:.1f}", value) : fmt::format("{:.0f}", value);
}

}  // namespace

std::string ByteCount(std::int64_t bytes) {
  double divisor = 1;
  const std::size_t unit = UnitFor(std::max<std::int64_t>(bytes, 0), divisor);
  return fmt::format("{} {}", InUnit(bytes, divisor), kUnits[unit]);
}

std::int64_t Percent(std::int64_t done, std::int64_t total) {
  if (total <= 0) return 0;
  // In doubles: a count of bytes times a hundred can pass the range of int64 for huge folders.
  const double percent = static_cast<double>(done) * 100 / static_cast<double>(total);
  // The cast drops the fraction, so 999 of 1000 reads 99. The clamp covers a `done` past the total
  // or below zero.
  return std::clamp<std::int64_t>(static_cast<std::int64_t>(percent), 0, 100);
}

std::string SyncingText(std::int64_t bytes_done, std::int64_t bytes_total) {
  double divisor = 1;
  const std::size_t unit = UnitFor(std::max<std::int64_t>(bytes_total, 0), divisor);
  return fmt::format("Syncing {} % \u00b7 {} of {} {}", Percent(bytes_done, bytes_total),
                     InUnit(bytes_done, divisor), InUnit(bytes_total, divisor), kUnits[unit]);
}

}  // namespace velmora::status
