// Waits for something to happen to a name in a directory (inotify), so that a test can act at
// the exact moment the host has, say, created its temporary file, instead of guessing with a
// sleep.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "base/unique_fd.h"

namespace velmora::testing {

class DirectoryWatch {
 public:
  // Watches `dir` for the inotify events in `mask` (IN_CREATE, IN_MODIFY, ...).
  static Result<DirectoryWatch> Start(const std::filesystem::path& dir, std::uint32_t mask);

  // Waits until an event of the mask happens to `name`; false when `limit` passes first (a
  // safety net, not a measurement). Events that happened since Start() count.
  bool WaitFor(std::string_view name, std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  explicit DirectoryWatch(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace velmora::testing
