// The computer's own name, as the host reports it to clients and on the LAN.
#pragma once

#include <string>

namespace velmora::host {

// The host name from the operating system; empty when it cannot be read.
std::string ComputerName();

}  // namespace velmora::host
