/*
 * Tries the password sources in a fixed order: file, environment variable, terminal prompt.
 */
#include "password_source.h"

#include <fcntl.h>

#include "base/unique_fd.h"
#include "password_input.h"

namespace velmora::send {

Result<std::string> ReadPassword(const SendOptions& options) {
  if (!options.password_file.empty()) return tools::ReadPasswordFile(options.password_file);
  if (!options.password_env.empty()) return tools::ReadPasswordEnv(options.password_env);
  // Opening the terminal itself keeps the prompt working when standard input or output is
  // redirected.
  const UniqueFd tty(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY));
  if (!tty) {
    return Fail("no terminal to ask for the password on; use --password-file or --password-env");
  }
  return tools::PromptPassword(tty.Get(), tty.Get());
}

}  // namespace velmora::send
