// A program run at a terminal, as a user runs it: a pseudo-terminal of its own is its
// controlling terminal and its standard input, output and error, so what it asks on /dev/tty a
// test answers, and what it shows the test reads.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

namespace velmora::testing {

class TerminalProgram {
 public:
  // Starts `binary` with `args` (after the program name) in a session of its own.
  static Result<TerminalProgram> Start(const std::string& binary,
                                       const std::vector<std::string>& args);

  TerminalProgram(TerminalProgram&& other) noexcept;
  TerminalProgram& operator=(TerminalProgram&&) = delete;
  TerminalProgram(const TerminalProgram&) = delete;
  // Kills the program (only this PID) if it still runs, and reaps it.
  ~TerminalProgram();

  // Waits until the terminal has shown `text` since the last answer; false when it has not
  // within `limit` (a safety net, not a measurement).
  bool WaitFor(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Types `line` and Enter. A question asked without echo flushes what was typed before echo
  // went off, so a secret is typed only once it has.
  Result<void> Type(std::string_view line);
  Result<void> TypeSecret(std::string_view line);
  // Waits for the end and returns the exit status (nothing when it did not end in time or died
  // of a signal).
  std::optional<int> Finish(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Everything the terminal has shown, line ends as the terminal sends them ("\r\n").
  const std::string& Shown() const { return shown_; }

 private:
  TerminalProgram(pid_t pid, UniqueFd pidfd, UniqueFd master, UniqueFd slave);
  // Reads what the terminal shows next; false once `until` has passed, or once the program has
  // ended and everything it showed has been read.
  bool ReadMore(std::chrono::steady_clock::time_point until);

  pid_t pid_ = -1;
  UniqueFd pidfd_;
  UniqueFd master_;
  // Held open so that the terminal outlives the program and what it showed last can be read.
  UniqueFd slave_;
  std::string shown_;
  std::size_t answered_at_ = 0;  // where the text shown since the last answer begins
  bool ended_ = false;
};

}  // namespace velmora::testing
