// Noticing that host-config.json was written, by this process or any other.
//
// The directory is watched rather than the file, because every writer replaces the file by
// renaming a new one over it. The watcher only reports that the file may have changed; whether
// it did, and what changed, is SharedConfig::ReloadFromFile's to find out.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "base/error.h"
#include "base/unique_fd.h"
#include "base/waker.h"

namespace velmora::config {

class ConfigFileWatcher {
 public:
  // Watches the file at `path` (an empty path means the default file in the working directory)
  // and calls `on_change` on the watcher's own thread once at its start and then after each
  // write or rename onto it. Calls never overlap; events that arrive during a call lead to one
  // more call.
  static Result<ConfigFileWatcher> Start(const std::filesystem::path& path,
                                         std::function<void()> on_change);

  ConfigFileWatcher(ConfigFileWatcher&&) = default;
  ConfigFileWatcher& operator=(ConfigFileWatcher&&) = delete;
  // Stops the thread, after the call in progress if any, and joins it.
  ~ConfigFileWatcher() = default;

 private:
  ConfigFileWatcher(UniqueFd inotify, std::unique_ptr<Waker> wake, std::jthread thread)
      : inotify_(std::move(inotify)), wake_(std::move(wake)), thread_(std::move(thread)) {}

  UniqueFd inotify_;
  // Woken by the stop request; on the heap so that it stays where the thread found it when the
  // watcher is moved.
  std::unique_ptr<Waker> wake_;
  // Declared last so that it is stopped and joined before the descriptors it uses are closed.
  std::jthread thread_;
};

}  // namespace velmora::config
