// Where the folder password comes from: a file, an environment variable or the terminal.
//
// There is deliberately no way to pass it as an argument: the command line of a process is
// visible to every user of the computer.
#pragma once

#include <string>

#include "base/error.h"
#include "options.h"

namespace velmora::send {

// The first line of the file, without its line end ("\n" or "\r\n").
Result<std::string> ReadPasswordFile(const std::string& path);

// The value of the environment variable `name`; fails when it is not set.
Result<std::string> ReadPasswordEnv(const std::string& name);

// Writes "Password: " to `out_fd`, reads one line from `in_fd` with echo switched off, and
// restores the terminal's settings. Both descriptors usually refer to the controlling terminal.
Result<std::string> PromptPassword(int in_fd, int out_fd);

// The source the options name, else a prompt on the controlling terminal.
Result<std::string> ReadPassword(const SendOptions& options);

}  // namespace velmora::send
