/*
 * Reads the host name into a zeroed buffer whose last byte is never offered, so the text stays
 * terminated.
 */
#include "host/computer_name.h"

#include <unistd.h>

#include <array>
#include <climits>

namespace velmora::host {

std::string ComputerName() {
  std::array<char, HOST_NAME_MAX + 1> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return std::string(name.data());
}

}  // namespace velmora::host
