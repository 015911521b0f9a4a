// The free-space guard: a sync that the destination's file system cannot hold is refused before
// anything changes, instead of filling the disk part-way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "syncengine/destination.h"

namespace velmora::syncengine {

// What a sync must leave free: `reserve_mib` MiB when above 0, else the larger of 1 % of the file
// system and 256 MiB (room for the system and its other users, which a full disk would stop).
std::uint64_t ReserveBytes(std::int64_t reserve_mib, std::uint64_t filesystem_size);

// Refuses `needed` bytes when they do not fit into what `space` has available beyond the
// reserve: "not enough free space on the host for this sync: needs {needed}, {available}
// available in {shown_path}", with both sizes as HumanSize gives them.
Result<void> CheckRoomFor(std::int64_t needed, const DiskSpace& space, std::int64_t reserve_mib,
                          std::string_view shown_path);

// A size for people, in the largest binary unit that keeps it at 1 or more, with one decimal
// above bytes: "512 bytes", "1.5 KiB", "12.4 GiB".
std::string HumanSize(std::uint64_t bytes);

}  // namespace velmora::syncengine
