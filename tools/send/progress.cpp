/*
 * Counts what the transfer reports and redraws one terminal line from the counts. PlanReceived
 * sets the totals and restarts the clock, ContentSent and FileAnswered advance the counters, and
 * Finish ends the line. They share Draw, which limits how often the line changes.
 */
#include "progress.h"

#include <fmt/format.h>

namespace velmora::send {
namespace {

// Redrawing more often than this only costs time: nobody reads faster.
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);

std::string Mebibytes(std::int64_t bytes) {
  return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

}  // namespace

std::string ProgressLine(std::int64_t files_done, std::int64_t files_total, std::int64_t bytes_done,
                         std::int64_t bytes_total, double seconds) {
  const double rate = seconds > 0 ? static_cast<double>(bytes_done) / seconds / 1e6 : 0.0;
  // Bytes decide when there are any; a plan of only empty files counts files instead, and an empty
  // plan is 100%. Division truncates, so 2 of 3 files give 66.
  const int percent = bytes_total > 0 ? static_cast<int>(100 * bytes_done / bytes_total)
                                      : (files_total > 0 ? 100 * files_done / files_total : 100);
  return fmt::format("{:3d}%  {}/{} files  {} of {}  {:.1f} MB/s", percent, files_done, files_total,
                     Mebibytes(bytes_done), Mebibytes(bytes_total), rate);
}

Progress::Progress(std::FILE* out, bool enabled) : out_(out), enabled_(enabled) {}

void Progress::PlanReceived(const protocol::SyncPlanResponse& plan) {
  files_total_ = static_cast<std::int64_t>(plan.files_to_download.size());
  bytes_total_ = plan.total_bytes_need;
  started_ = Clock::now();
  Draw(true);
}

void Progress::ContentSent(std::size_t bytes) {
  bytes_done_ += static_cast<std::int64_t>(bytes);
  Draw(false);
}

void Progress::FileAnswered() {
  ++files_done_;
  Draw(false);
}

void Progress::Finish() {
  // Without a drawn line, as when the display is disabled, no stray newline is printed.
  if (!drawn_) return;
  // Forced, because the last updates may have fallen within the 200 ms limit.
  Draw(true);
  std::fputc('\n', out_);
  std::fflush(out_);
}

void Progress::Draw(bool force) {
  if (!enabled_) return;
  const auto now = Clock::now();
  if (!force && now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  drawn_ = true;
  const double seconds = std::chrono::duration<double>(now - started_).count();
  // "\r" returns to the start of the line, "\x1b[K" clears what a longer line left behind.
  fmt::print(out_, "\r{}\x1b[K",
             ProgressLine(files_done_, files_total_, bytes_done_, bytes_total_, seconds));
  std::fflush(out_);
}

}  // namespace velmora::send
