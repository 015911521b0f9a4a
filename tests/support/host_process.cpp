/*
 * Runs programs for tests, either to their end with the output collected in files, or as a live
 * process that the test talks to through pipes. A live process is waited for and signalled through
 * its pidfd, and its exit is stored once it has been reaped, which tells later calls and the
 * destructor that the PID is no longer theirs to use. Standard output is buffered between reads
 * and handed out line by line, while standard error goes to a file that can be read at any time.
 * Starting the headless host builds on this: it writes the configuration, spawns the binary and
 * waits for its first line.
 */
#include "support/host_process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/fd_io.h"
#include "base/strings.h"
#include "base/waker.h"

extern char** environ;

namespace velmora::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so 0.4 ms left gives 1 and not a busy loop of zero waits. A deadline already past
// gives 0, since poll takes a negative time-out as no limit.
int RemainingMs(Clock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until `fd` is readable or `until` passes; false on time-out.
bool WaitReadable(int fd, Clock::time_point until) {
  for (;;) {
    // A failed wait is reported like a time-out. With the deadline already past, the descriptor is
    // still examined once.
    const auto readiness = PollReady(fd, POLLIN, RemainingMs(until));
    if (!readiness) return false;
    if (*readiness == Readiness::ready) return true;
    if (Clock::now() >= until) return false;
  }
}

// A file that cannot be opened gives an empty string.
std::string WholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// Output goes to files, so a program that prints a lot cannot block on a full pipe while nobody
// reads. The file names are fixed, so a second run in the same directory overwrites the first
// one's output.
ProgramRun RunToEnd(const std::string& binary, const std::vector<std::string>& args,
                    const std::filesystem::path& scratch_dir) {
  std::vector<std::string> argv_text{binary};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // These pointers lead into `argv_text`, which must not change or go away before the spawn.
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::filesystem::path out = scratch_dir / "run-out.txt";
  const std::filesystem::path err = scratch_dir / "run-err.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // A session of its own has no controlling terminal, so a program that would ask a question
  // is refused as in a script, also when the tests run from a terminal.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  // posix_spawn returns the error number itself and does not report through errno.
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return {std::nullopt, "", "spawn failed"};
  // A program that hangs fails the test instead of stalling the suite.
  const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  // A pidfd becomes readable when its process ends.
  pollfd p{pidfd.Get(), POLLIN, 0};
  if (::poll(&p, 1, 120'000) != 1) {
    ::syscall(SYS_pidfd_send_signal, pidfd.Get(), SIGKILL, nullptr, 0);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  // The files are read only after the program has been reaped, when it can write no more.
  ProgramRun run{std::nullopt, WholeFile(out), WholeFile(err)};
  // A program ended by a signal, the time-out's SIGKILL included, leaves `status` empty.
  if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  return run;
}

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place, so it needs a writable string, which then holds the
  // real name.
  std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::Write(std::string_view name, std::string_view content) const {
  const auto file = path_ / name;
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
  return file;
}

Result<HostProcess> HostProcess::Spawn(const std::vector<std::string>& args,
                                       std::filesystem::path stderr_file) {
  std::vector<std::string> argv_text{VELMORA_HOST_BINARY};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  return Spawn(std::move(argv_text), std::move(stderr_file), false);
}

Result<HostProcess> HostProcess::SpawnWithInput(const std::vector<std::string>& argv,
                                                std::filesystem::path stderr_file) {
  return Spawn(argv, std::move(stderr_file), true);
}

// Both public ways to spawn end here; `with_input` decides whether standard input is a pipe or
// /dev/null.
Result<HostProcess> HostProcess::Spawn(std::vector<std::string> argv_text,
                                       std::filesystem::path stderr_file, bool with_input) {
  int out_fds[2];
  // Close-on-exec keeps the pipe's original ends out of children. The dup2 copies made for the
  // child do not carry the flag, so they survive the exec.
  if (::pipe2(out_fds, O_CLOEXEC) != 0) return FailErrno();
  UniqueFd out_read(out_fds[0]);
  UniqueFd out_write(out_fds[1]);
  UniqueFd in_read, in_write;
  if (with_input) {
    int in_fds[2];
    if (::pipe2(in_fds, O_CLOEXEC) != 0) return FailErrno();
    in_read = UniqueFd(in_fds[0]);
    in_write = UniqueFd(in_fds[1]);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_write.Get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (with_input) {
    posix_spawn_file_actions_adddup2(&actions, in_read.Get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }

  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int err = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  out_write.Reset();  // the child has its copy; the end of output is seen once it exits
  // With its own copy closed, this process no longer counts as a reader of the child's input.
  in_read.Reset();
  if (err != 0) return FailWrap(Error::FromErrno(err), "spawn {}", argv[0]);
  // The child has not been reaped yet, so even if it has already ended, its PID cannot have passed
  // to another process.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd) {
    // Saved first, since kill and waitpid may overwrite errno.
    const int open_err = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return FailWrap(Error::FromErrno(open_err), "pidfd_open");
  }
  HostProcess process(pid, std::move(pidfd), std::move(out_read), std::move(stderr_file));
  process.stdin_fd_ = std::move(in_write);
  return process;
}

HostProcess::HostProcess(pid_t pid, UniqueFd pidfd, UniqueFd stdout_fd,
                         std::filesystem::path stderr_file)
    : pid_(pid),
      pidfd_(std::move(pidfd)),
      stdout_fd_(std::move(stdout_fd)),
      stderr_file_(std::move(stderr_file)) {}

// The source's PID becomes -1, so its destructor does not kill the process that now belongs to the
// new object.
HostProcess::HostProcess(HostProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      stdout_fd_(std::move(other.stdout_fd_)),
      stdin_fd_(std::move(other.stdin_fd_)),
      pending_(std::move(other.pending_)),
      stderr_file_(std::move(other.stderr_file_)),
      exit_(std::move(other.exit_)) {}

HostProcess::~HostProcess() {
  // Once WaitExit() has stored an exit, the child is reaped and there is nothing left to kill or
  // wait for.
  if (pid_ > 0 && !exit_) {
    // pidfd_send_signal cannot hit a recycled PID: the pidfd names this very process.
    ::syscall(SYS_pidfd_send_signal, pidfd_.Get(), SIGKILL, nullptr, 0);
    ::waitpid(pid_, nullptr, 0);
  }
}

// Needs a process from SpawnWithInput(); the other way of spawning leaves `stdin_fd_` empty.
Result<void> HostProcess::WriteLine(std::string_view line) {
  return WriteAll(stdin_fd_.Get(), std::string(line) + "\n");
}

std::optional<std::string> HostProcess::ReadLine(std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  for (;;) {
    // Buffered lines are served before any wait. After a read of "a\nb\nc", this call returns "a",
    // the next returns "b" without reading, and "c" stays until its newline arrives.
    if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    if (!WaitReadable(stdout_fd_.Get(), until)) return std::nullopt;
    std::array<char, 4096> buf;
    const auto n = ReadSome(stdout_fd_.Get(), std::as_writable_bytes(std::span(buf)));
    // At the end of output, a last piece without a newline stays in `pending_` and is not
    // returned.
    if (!n || *n == 0) return std::nullopt;
    pending_.append(buf.data(), *n);
  }
}

Result<void> HostProcess::SendSignal(int signal) {
  if (exit_) return Fail("the process has already ended");
  if (::syscall(SYS_pidfd_send_signal, pidfd_.Get(), signal, nullptr, 0) != 0) return FailErrno();
  return {};
}

std::optional<ProcessExit> HostProcess::WaitExit(std::chrono::milliseconds limit) {
  // A child can be reaped only once, so later calls get the stored result.
  if (exit_) return exit_;
  // A time-out leaves the process running, and the caller may wait again.
  if (!WaitReadable(pidfd_.Get(), Clock::now() + limit)) return std::nullopt;
  int status = 0;
  if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
  ProcessExit result;
  // Either `code` or `signal` is set: exit(3) gives code 3, death by SIGKILL gives signal 9.
  if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  exit_ = result;
  return exit_;
}

std::string HostProcess::StderrText() const {
  std::ifstream in(stderr_file_, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string HeadlessStartLine(std::int64_t port) {
  return fmt::format("Velmora Host running in headless mode on port {}...", port);
}

Result<HostProcess> StartHeadlessHost(const TempDir& dir, std::string_view config_json,
                                      const std::vector<std::string>& extra_args) {
  std::vector<std::string> args{"-config", dir.Write("host-config.json", config_json).string(),
                                "-nogui"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  auto host = HostProcess::Spawn(args, dir.Path() / "host-stderr.txt");
  if (!host) return host;
  const auto line = host->ReadLine();
  // Only the part before the port is compared, so any port is accepted here; HeadlessStartLine()
  // gives the full line for a test that checks it.
  if (!line || !line->starts_with("Velmora Host running in headless mode on port ")) {
    // Returning the failure destroys `host`, which kills the process if it is still running.
    return Fail("the host did not start: stdout {}, stderr {}", Quote(line.value_or("<none>")),
                Quote(host->StderrText()));
  }
  return host;
}

}  // namespace velmora::testing
