// Runs the real host binary for end-to-end tests: a scratch directory for its configuration,
// its standard output read line by line through a pipe, signals, and its exit status.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

namespace velmora::testing {

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // Writes `content` to `name` inside the directory and returns the file's path.
  std::filesystem::path Write(std::string_view name, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

// How a process ended: `code` after a normal exit, else the `signal` that killed it.
struct ProcessExit {
  std::optional<int> code;
  int signal = 0;
};

class HostProcess {
 public:
  // Starts the host binary with `args` (after the program name). Standard output comes through
  // a pipe, standard error goes to `stderr_file`.
  static Result<HostProcess> Spawn(const std::vector<std::string>& args,
                                   std::filesystem::path stderr_file);
  // Starts another program the same way, with standard input from a pipe for WriteLine.
  static Result<HostProcess> SpawnWithInput(const std::vector<std::string>& argv,
                                            std::filesystem::path stderr_file);

  HostProcess(HostProcess&& other) noexcept;
  HostProcess& operator=(HostProcess&&) = delete;
  HostProcess(const HostProcess&) = delete;
  // Kills the process (only this PID) if it still runs, and reaps it.
  ~HostProcess();

  // The next line of standard output without its newline; nothing at the end of the output or
  // when no whole line arrives within `limit` (a safety net, not a measurement).
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Writes `line` and a newline to standard input (SpawnWithInput only).
  Result<void> WriteLine(std::string_view line);
  Result<void> SendSignal(int signal);
  // Waits for the process to end; nothing when it still runs after `limit`.
  std::optional<ProcessExit> WaitExit(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Everything the process wrote to standard error so far.
  std::string StderrText() const;
  // The process's ID, for reading /proc while it runs.
  pid_t Pid() const { return pid_; }

 private:
  HostProcess(pid_t pid, UniqueFd pidfd, UniqueFd stdout_fd, std::filesystem::path stderr_file);
  static Result<HostProcess> Spawn(std::vector<std::string> argv_text,
                                   std::filesystem::path stderr_file, bool with_input);

  pid_t pid_ = -1;
  UniqueFd pidfd_;
  UniqueFd stdout_fd_;
  UniqueFd stdin_fd_;
  std::string pending_;  // stdout bytes read past the last returned line
  std::filesystem::path stderr_file_;
  std::optional<ProcessExit> exit_;
};

// A command-line program that ran to its end.
struct ProgramRun {
  std::optional<int> status;  // nothing when it did not end in time, or died of a signal
  std::string out;
  std::string err;
};

// Runs `binary` with `args` and waits for it to end (killing it after a generous safety limit),
// as a script runs it: in a session of its own without a terminal, standard input from
// /dev/null, standard output and error through files in `scratch_dir`.
ProgramRun RunToEnd(const std::string& binary, const std::vector<std::string>& args,
                    const std::filesystem::path& scratch_dir);

// The text of the line the host prints once it is serving without a window.
std::string HeadlessStartLine(std::int64_t port);

// Writes `config_json` as host-config.json into `dir`, starts the host on it with
// `-config <file> -nogui` and any `extra_args`, and waits for the start line.
Result<HostProcess> StartHeadlessHost(const TempDir& dir, std::string_view config_json,
                                      const std::vector<std::string>& extra_args = {});

}  // namespace velmora::testing
