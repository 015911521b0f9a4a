#include "password_input.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <span>

#include "base/fd_io.h"

namespace velmora::tools {
namespace {

std::string WithoutLineEnd(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Reads up to and including the first newline, byte by byte so that nothing typed after it is
// taken from the terminal.
Result<std::string> ReadLine(int fd) {
  std::string line;
  for (;;) {
    char c = 0;
    const auto n = ReadSome(fd, std::as_writable_bytes(std::span(&c, 1)));
    if (!n) return Fail(n.error());
    if (*n == 0) {
      if (line.empty()) return Fail("no password was entered");
      return line;
    }
    line.push_back(c);
    if (c == '\n') return line;
  }
}

// Switches echo off for its lifetime and puts the terminal back as it found it, also when the
// read in between fails.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  bool Active() const { return active_; }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

}  // namespace

Result<std::string> ReadPasswordFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return FailWrap(Error::FromErrno(errno), "open password file {}", path);
  std::string line;
  std::getline(in, line);
  if (in.bad()) return FailWrap(Error::FromErrno(errno), "read password file {}", path);
  return WithoutLineEnd(std::move(line));
}

Result<std::string> ReadPasswordEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return Fail("the environment variable {} is not set", name);
  return std::string(value);
}

Result<std::string> PromptPassword(int in_fd, int out_fd, std::string_view prompt) {
  if (auto written = WriteAll(out_fd, prompt); !written) return Fail(written.error());
  // The terminal gets its echo back before anything else happens, success or not.
  auto line = [&]() -> Result<std::string> {
    const EchoOff quiet(in_fd);
    if (!quiet.Active()) return Fail("cannot switch off the echo of the terminal");
    return ReadLine(in_fd);
  }();
  if (!line) return FailWrap(line.error(), "read the password");
  return WithoutLineEnd(std::move(*line));
}

}  // namespace velmora::tools
