// The subcommands of velmora-folders, run against the configuration file through the same
// locked save as the host, with the terminal behind an interface so that tests can answer.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "options.h"

namespace velmora::folders {

inline constexpr int kExitDone = 0;
inline constexpr int kExitRefused = 1;

// Where the commands talk to the user.
struct Console {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  // Asks with `prompt` and reads a line without echo.
  std::function<Result<std::string>(std::string_view prompt)> ask_secret;
  // Asks with `prompt` and reads a line as typed.
  std::function<Result<std::string>(std::string_view prompt)> ask_line;
};

// The refusal of a key that no folder has.
Error NoSuchKey(std::string_view key);

// Runs the command the options name and returns the exit status: kExitDone, or kExitRefused
// after writing the reason to `console.err`.
int RunCommand(const FoldersOptions& options, const Console& console);

}  // namespace velmora::folders
