/*
 * Decides whether a sync fits on the destination's file system while a reserve stays free, and
 * words the refusal. Sizes are unsigned 64-bit, so each step guards against wrapping around.
 */
#include "syncengine/free_space.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace velmora::syncengine {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kDefaultReserveFloor = 256 * kMiB;

}  // namespace

std::uint64_t ReserveBytes(std::int64_t reserve_mib, std::uint64_t filesystem_size) {
  if (reserve_mib > 0) {
    const auto mib = static_cast<std::uint64_t>(reserve_mib);
    // A product too large for 64 bits becomes the maximum, which leaves no usable space instead of
    // wrapping to a small reserve.
    return mib > UINT64_MAX / kMiB ? UINT64_MAX : mib * kMiB;
  }
  // One percent, but at least 256 MiB: a 10 GiB disk keeps 256 MiB, a 100 GiB disk 1 GiB.
  return std::max(filesystem_size / 100, kDefaultReserveFloor);
}

Result<void> CheckRoomFor(std::int64_t needed, const DiskSpace& space, std::int64_t reserve_mib,
                          std::string_view shown_path) {
  const std::uint64_t reserve = ReserveBytes(reserve_mib, space.total);
  const std::uint64_t usable = space.available > reserve ? space.available - reserve : 0;
  // A sync that needs nothing passes even on a full disk.
  const std::uint64_t wanted = needed > 0 ? static_cast<std::uint64_t>(needed) : 0;
  if (wanted <= usable) return {};
  return Fail("not enough free space on the host for this sync: needs {}, {} available in {}",
              HumanSize(wanted), HumanSize(usable), shown_path);
}

std::string HumanSize(std::uint64_t bytes) {
  static constexpr std::array<std::string_view, 6> kUnits{"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return fmt::format("{} {}", bytes, bytes == 1 ? "byte" : "bytes");
  auto value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // Rounded as printed, so that 1023.96 KiB shows as 1.0 MiB rather than 1024.0 KiB.
  while (unit + 1 < kUnits.size() && value >= 1023.95) {
    value /= 1024;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

}  // namespace velmora::syncengine
