// What the host writes for people watching it: the start line, one line per completed sync,
// start-up failures and the usage text.
#pragma once

#include <cstdio>
#include <string_view>

namespace velmora {

// Writes `text` to `stream` and flushes it at once (a supervisor may read the stream line by
// line through a pipe). The lines are a courtesy: a stream that cannot take them (a full disk, a
// pipe whose reader has gone) is no reason to stop hosting, so failures are dropped.
void WriteOut(std::FILE* stream, std::string_view text) noexcept;

}  // namespace velmora
