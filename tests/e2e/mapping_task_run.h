// The router mapping task run on a thread of a test, with every state it told and every change
// of external address it reported; the destructor stops and joins it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "upnp/mapping_task.h"

namespace velmora::upnp {

class MappingTaskRun {
 public:
  MappingHolder holder;

  void Start(MappingTaskOptions options) {
    options_ = std::move(options);
    thread_ = std::jthread([this](std::stop_token stop) {
      RunMappingTask(stop, options_, holder, events_);
    });
  }

  ~MappingTaskRun() { Stop(); }

  void Stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
  }

  // The states told so far: the protocol that holds the mapping, "" for none.
  std::vector<std::string> States() const {
    std::lock_guard lock(mutex_);
    return states_;
  }
  std::vector<std::pair<std::string, std::string>> AddressChanges() const {
    std::lock_guard lock(mutex_);
    return address_changes_;
  }
  // Waits until `count` states have been told; false after a safety net.
  bool WaitForStates(std::size_t count) const {
    std::unique_lock lock(mutex_);
    return told_.wait_for(lock, std::chrono::seconds(60), [&] { return states_.size() >= count; });
  }
  bool WaitForAddressChange() const {
    std::unique_lock lock(mutex_);
    return told_.wait_for(lock, std::chrono::seconds(60),
                          [&] { return !address_changes_.empty(); });
  }

 private:
  MappingTaskOptions options_;
  mutable std::mutex mutex_;
  mutable std::condition_variable told_;
  std::vector<std::string> states_;
  std::vector<std::pair<std::string, std::string>> address_changes_;
  const MappingEvents events_{
      .state_changed =
          [this](const MappingState& state) {
            std::lock_guard lock(mutex_);
            states_.emplace_back(state.protocol);
            told_.notify_all();
          },
      .external_address_changed =
          [this](const std::string& previous, const std::string& current) {
            std::lock_guard lock(mutex_);
            address_changes_.emplace_back(previous, current);
            told_.notify_all();
          },
  };
  std::jthread thread_;
};

}  // namespace velmora::upnp
