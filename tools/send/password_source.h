// Where the folder password comes from: a file, an environment variable or the terminal.
#pragma once

#include <string>

#include "base/error.h"
#include "options.h"

namespace velmora::send {

// The source the options name, else a prompt on the controlling terminal.
Result<std::string> ReadPassword(const SendOptions& options);

}  // namespace velmora::send
