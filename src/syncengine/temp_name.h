// The names of the temporary files that take a file's content beside its target until it has
// been verified and renamed into place, and how such files are recognised.
//
// Every name of the family ends with kTempSuffix, and only the suffix marks it: the walk of a
// session and the clean-up at start remove such entries wherever they are, so a file left by
// a session that never ended does not stay.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::syncengine {

inline constexpr std::string_view kTempSuffix = ".velmor.tmp";

// True for a name of the temporary family.
bool IsTempName(std::string_view name);

// The temporary name of the target `name`: the name with the suffix.
std::string TempNameFor(std::string_view name);

// The temporary name of a target whose name, with the suffix, is longer than its file system
// allows (Linux allows 255 bytes, some file systems fewer): the name's first characters (whole
// UTF-8 sequences, so that the walk, which skips names that cannot travel, still sees it), "~",
// 16 hexadecimal digits of the name's SHA-256, and the suffix; never longer than
// kShortTempNameMaxBytes. The same name always gives the same temporary name.
std::string ShortTempNameFor(std::string_view name);
inline constexpr std::size_t kShortTempNameMaxBytes = 60;

}  // namespace velmora::syncengine
