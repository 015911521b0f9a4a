/*
 * Runs a program on a pseudo-terminal and plays the user at the other end. Start opens both ends
 * and spawns the program on the slave; WaitFor and Finish pull its output through ReadMore into
 * shown_, and Type marks where the next answer begins before it writes. A dialogue alternates
 * WaitFor with Type or TypeSecret and ends with Finish, which reaps the process so that the
 * destructor has nothing left to kill.
 */
#include "support/terminal_program.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <span>
#include <thread>
#include <utility>

#include "base/fd_io.h"

extern char** environ;

namespace velmora::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so 0.2 ms left becomes a 1 ms wait and not a busy loop of zero timeouts. A passed
// deadline gives 0, never a negative value, which poll would take as "wait forever".
int RemainingMs(Clock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

Result<TerminalProgram> TerminalProgram::Start(const std::string& binary,
                                               const std::vector<std::string>& args) {
  // O_NOCTTY keeps this terminal from becoming the test process's own controlling terminal, and
  // O_CLOEXEC keeps the master out of the spawned program.
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master || ::grantpt(master.Get()) != 0 || ::unlockpt(master.Get()) != 0) {
    return FailErrno();
  }
  const std::string slave_path = ::ptsname(master.Get());
  UniqueFd slave(::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave) return FailErrno();

  std::vector<std::string> argv_text{binary};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // These pointers refer into argv_text, which must stay unchanged until posix_spawn has returned.
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The new session comes first, so that opening the terminal without O_NOCTTY makes it the
  // session's controlling terminal.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, slave_path.c_str(), O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  // posix_spawn returns the error number, so errno is not consulted here.
  const int err = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (err != 0) return FailWrap(Error::FromErrno(err), "spawn {}", binary);
  // The child has not been waited for yet, so its PID still names it when the pidfd is opened.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd) {
    // Saved first, because kill and waitpid may overwrite errno.
    const int open_err = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return FailWrap(Error::FromErrno(open_err), "pidfd_open");
  }
  return TerminalProgram(pid, std::move(pidfd), std::move(master), std::move(slave));
}

TerminalProgram::TerminalProgram(pid_t pid, UniqueFd pidfd, UniqueFd master, UniqueFd slave)
    : pid_(pid), pidfd_(std::move(pidfd)), master_(std::move(master)), slave_(std::move(slave)) {}

// Leaves the source with a PID of -1, so its destructor neither kills nor reaps the process that
// now belongs to this object.
TerminalProgram::TerminalProgram(TerminalProgram&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      master_(std::move(other.master_)),
      slave_(std::move(other.slave_)),
      shown_(std::move(other.shown_)),
      answered_at_(other.answered_at_),
      ended_(other.ended_) {}

TerminalProgram::~TerminalProgram() {
  if (pid_ > 0 && !ended_) {
    // pidfd_send_signal cannot hit a recycled PID: the pidfd names this very process.
    ::syscall(SYS_pidfd_send_signal, pidfd_.Get(), SIGKILL, nullptr, 0);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool TerminalProgram::ReadMore(Clock::time_point until) {
  for (;;) {
    std::array<pollfd, 2> fds{{{master_.Get(), POLLIN, 0}, {pidfd_.Get(), POLLIN, 0}}};
    const int ready = ::poll(fds.data(), fds.size(), RemainingMs(until));
    if (ready < 0 && errno == EINTR) continue;
    // The pidfd only wakes the poll when the program ends. Output still waiting on the master is
    // read first, and an ended program gives false once the master has nothing more.
    if (ready <= 0 || (fds[0].revents & POLLIN) == 0) return false;
    std::array<char, 4096> buf;
    const auto n = ReadSome(master_.Get(), std::as_writable_bytes(std::span(buf)));
    if (!n || *n == 0) return false;
    shown_.append(buf.data(), *n);
    return true;
  }
}

bool TerminalProgram::WaitFor(std::string_view text, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  // The search covers all text since the last answer, not just the newest read, so a prompt split
  // across two reads is still found.
  const auto found = [&] { return shown_.find(text, answered_at_) != std::string::npos; };
  while (!found() && ReadMore(until)) {
  }
  return found();
}

Result<void> TerminalProgram::Type(std::string_view line) {
  // Moved before writing, so an earlier prompt cannot match again, while the echo of this line and
  // the program's reply count as new.
  answered_at_ = shown_.size();
  return WriteAll(master_.Get(), std::string(line) + "\n");
}

Result<void> TerminalProgram::TypeSecret(std::string_view line) {
  const auto until = Clock::now() + std::chrono::seconds(30);
  // Both ends share one set of terminal settings, so the slave held here shows when the program
  // turns echo off.
  for (termios t{}; ::tcgetattr(slave_.Get(), &t) == 0 && (t.c_lflag & ECHO) != 0;) {
    if (Clock::now() >= until) return Fail("the terminal's echo never went off");
    std::this_thread::yield();
  }
  return Type(line);
}

std::optional<int> TerminalProgram::Finish(std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  // Reading goes on while it runs, so that a long output never fills the terminal and stops it.
  while (ReadMore(until)) {
  }
  pollfd exited{pidfd_.Get(), POLLIN, 0};
  // ReadMore also stops at the deadline, so this asks without blocking whether the program has
  // ended; waitpid alone could hang.
  if (::poll(&exited, 1, 0) != 1) return std::nullopt;
  int status = 0;
  if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
  // Set even when a signal killed the program, since it is reaped either way and its PID may be
  // reused.
  ended_ = true;
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace velmora::testing
