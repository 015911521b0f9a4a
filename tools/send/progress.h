// A one-line progress display on standard error: files answered, bytes sent, rate.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "session.h"

namespace velmora::send {

// The line as it is drawn; exposed for tests.
std::string ProgressLine(std::int64_t files_done, std::int64_t files_total, std::int64_t bytes_done,
                         std::int64_t bytes_total, double seconds);

class Progress final : public TransferObserver {
 public:
  // Draws on `out` only when `enabled` (the caller decides, typically: out is a terminal).
  Progress(std::FILE* out, bool enabled);

  void PlanReceived(const protocol::SyncPlanResponse& plan) override;
  void ContentSent(std::size_t bytes) override;
  void FileAnswered() override;
  // Draws the final state and ends the line, so that later output starts on a fresh line.
  void Finish();

 private:
  using Clock = std::chrono::steady_clock;
  void Draw(bool force);

  std::FILE* out_;
  bool enabled_;
  bool drawn_ = false;
  Clock::time_point started_ = Clock::now();
  Clock::time_point last_draw_{};
  std::int64_t files_total_ = 0;
  std::int64_t files_done_ = 0;
  std::int64_t bytes_total_ = 0;
  std::int64_t bytes_done_ = 0;
};

}  // namespace velmora::send
