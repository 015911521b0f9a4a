// A status view for tests: keeps every banner text and counts refresh requests, as a window
// would receive them.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "status/status.h"

namespace velmora::testing {

class RecordingStatusView final : public status::StatusView {
 public:
  void ShowBanner(std::string text) override {
    std::lock_guard lock(mutex_);
    banners_.push_back(std::move(text));
  }
  void PostRefreshFolders() override {
    std::lock_guard lock(mutex_);
    ++refreshes_;
  }

  std::vector<std::string> Banners() const {
    std::lock_guard lock(mutex_);
    return banners_;
  }
  int Refreshes() const {
    std::lock_guard lock(mutex_);
    return refreshes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> banners_;
  int refreshes_ = 0;
};

}  // namespace velmora::testing
