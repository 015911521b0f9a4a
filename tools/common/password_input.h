// Reading a password for a command-line tool: from a file, an environment variable or the
// terminal without echo.
//
// There is deliberately no way to pass one as an argument: the command line of a process is
// visible to every user of the computer.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace velmora::tools {

// The first line of the file, without its line end ("\n" or "\r\n").
Result<std::string> ReadPasswordFile(const std::string& path);

// The value of the environment variable `name`; fails when it is not set.
Result<std::string> ReadPasswordEnv(const std::string& name);

// Writes `prompt` to `out_fd`, reads one line from `in_fd` with echo switched off, and restores
// the terminal's settings. Both descriptors usually refer to the controlling terminal.
Result<std::string> PromptPassword(int in_fd, int out_fd, std::string_view prompt = "Password: ");

}  // namespace velmora::tools
