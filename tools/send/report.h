// The text the user sees at the end of a session, and the exit status that goes with it.
#pragma once

#include <string>

#include "session.h"

namespace velmora::send {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // refused, broken off, or some file not mirrored
inline constexpr int kExitUsage = 2;

struct Report {
  std::string text;
  int status = kExitSuccess;
};

// The summary, then one line per failed file with the reason the host (or this side) gave.
// `seconds` is the client's own measure, from start to summary.
Report MakeReport(const SessionOutcome& outcome, double seconds);

}  // namespace velmora::send
