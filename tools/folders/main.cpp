// velmora-folders: the host's sync folders from a terminal, for computers without a display.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <string>
#include <vector>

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
  Result<std::string> askSecret(std::string_view prompt) {
    if (auto ok = open(); !ok) return std::unexpected(ok.error());
    return velmora::tools::PromptPassword(fd_.get(), fd_.get(), prompt);
  }

  Result<std::string> askLine(std::string_view prompt) {
    if (auto ok = open(); !ok) return std::unexpected(ok.error());
    if (::write(fd_.get(), prompt.data(), prompt.size()) < 0) return velmora::failErrno();
    std::string line;
    char c = 0;
    while (::read(fd_.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }

 private:
  Result<void> open() {
    if (!fd_) fd_.reset(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (!fd_) return velmora::fail("no terminal to ask on");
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
      .ask_secret = [&](std::string_view prompt) { return terminal.askSecret(prompt); },
      .ask_line = [&](std::string_view prompt) { return terminal.askLine(prompt); },
  };
  return velmora::folders::RunCommand(*options, console);
}
