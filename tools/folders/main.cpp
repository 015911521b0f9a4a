// velmora-folders: the host's sync folders from a terminal, for computers without a display.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <span>
#include <string>
#include <vector>

#include "base/fd_io.h"
#include "base/unique_fd.h"
#include "commands.h"
#include "config/config_path.h"
#include "options.h"
#include "password_input.h"

namespace {

using velmora::Result;
using velmora::UniqueFd;

// The controlling terminal, opened on first use; questions fail without one, so that a script
// that forgot --yes or --password-file is refused instead of hanging.
class Terminal {
 public:
  Result<std::string> AskSecret(std::string_view prompt) {
    if (auto ok = Open(); !ok) return std::unexpected(ok.error());
    return velmora::tools::PromptPassword(fd_.Get(), fd_.Get(), prompt);
  }

  Result<std::string> AskLine(std::string_view prompt) {
    if (auto ok = Open(); !ok) return std::unexpected(ok.error());
    if (auto written = velmora::WriteAll(fd_.Get(), prompt); !written) {
      return std::unexpected(written.error());
    }
    // Byte by byte, so that nothing typed after the line is taken from the terminal.
    std::string line;
    char c = 0;
    for (;;) {
      auto n = velmora::ReadSome(fd_.Get(), std::as_writable_bytes(std::span(&c, 1)));
      if (!n) return std::unexpected(n.error());
      if (*n == 0 || c == '\n') return line;
      line.push_back(c);
    }
  }

 private:
  Result<void> Open() {
    if (!fd_) fd_.Reset(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (!fd_) return velmora::Fail("no terminal to ask on");
    return {};
  }

  UniqueFd fd_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto options = velmora::folders::ParseOptions(args, velmora::config::DefaultConfigPath());
  if (!options) {
    fmt::print(options.error().status == 0 ? stdout : stderr, "{}", options.error().text);
    return options.error().status;
  }
  Terminal terminal;
  const velmora::folders::Console console{
      .ask_secret = [&](std::string_view prompt) { return terminal.AskSecret(prompt); },
      .ask_line = [&](std::string_view prompt) { return terminal.AskLine(prompt); },
  };
  return velmora::folders::RunCommand(*options, console);
}
