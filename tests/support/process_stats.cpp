/*
 * Counts a process's descriptors, threads and memory from /proc and resets its peak memory mark,
 * with an unreadable process reported as an error.
 */
#include "support/process_stats.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace velmora::testing {

Result<ProcessStats> ReadProcessStats(pid_t pid) {
  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  ProcessStats stats;
  std::error_code ec;
  // The error_code overloads keep a process that vanishes during the scan from throwing; the error
  // ends the loop and is reported after it.
  for (std::filesystem::directory_iterator it(proc / "fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++stats.descriptors;
  }
  if (ec) return Fail("{}: {}", (proc / "fd").string(), ec.message());
  std::ifstream status(proc / "status");
  const auto field = [](std::string_view line, std::string_view name, std::int64_t& value) {
    // stoll skips the blanks after the name and stops at the unit, so "VmRSS:   1234 kB" gives
    // 1234.
    if (line.starts_with(name)) value = std::stoll(std::string(line.substr(name.size())));
  };
  for (std::string line; std::getline(status, line);) {
    field(line, "Threads:", stats.threads);
    field(line, "VmRSS:", stats.rss_kib);
    field(line, "VmHWM:", stats.peak_rss_kib);
  }
  // A process has at least one thread, so zero means the status file gave no usable line.
  if (stats.threads == 0) return Fail("{}: no thread count", (proc / "status").string());
  return stats;
}

Result<void> ResetPeakRSS(pid_t pid) {
  const std::filesystem::path path = "/proc/" + std::to_string(pid) + "/clear_refs";
  std::ofstream clear(path);
  // 5: reset the peak resident size (Linux 4.0 and later).
  if (!(clear << "5" << std::flush)) return Fail("{}: cannot write", path.string());
  return {};
}

}  // namespace velmora::testing
