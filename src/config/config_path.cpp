/*
 * Picks a path from the executable's location and the environment, without checking that a file
 * exists there. DefaultConfigPath gathers the real inputs and passes them to DefaultConfigPathFor,
 * which decides from its arguments alone. ConfigPathOrDefault consults neither and only replaces
 * an empty path.
 */
#include "config/config_path.h"

#include <cstdlib>

namespace velmora::config {

std::string DefaultConfigPathFor(
    const std::filesystem::path& executable, const std::filesystem::path& installed_bindir,
    const std::function<std::optional<std::string>(std::string_view)>& env) {
  const std::filesystem::path beside = executable.parent_path() / kConfigFileName;
  // A trailing "/" on either side must not make two names of one directory differ.
  if ((executable.parent_path() / "").lexically_normal() !=
      (installed_bindir / "").lexically_normal()) {
    return beside.string();
  }
  const std::optional<std::string> config_home = env("XDG_CONFIG_HOME");
  std::filesystem::path base;
  // An empty or relative value falls through to HOME. With HOME=/home/u the result is
  // /home/u/.config/velmora-host/host-config.json.
  if (config_home && std::filesystem::path(*config_home).is_absolute()) {
    base = *config_home;
  } else if (const std::optional<std::string> home = env("HOME"); home && !home->empty()) {
    base = std::filesystem::path(*home) / ".config";
  } else {
    return beside.string();
  }
  return (base / "velmora-host" / kConfigFileName).string();
}

std::string DefaultConfigPath() {
  std::error_code ec;
  // The error_code overload reports a failed read in `ec` instead of throwing.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::string(kConfigFileName);
  return DefaultConfigPathFor(exe, VELMORA_INSTALL_BINDIR,
                              [](std::string_view name) -> std::optional<std::string> {
                                // A string_view need not end in a null character, which getenv
                                // requires, hence the copy.
                                const char* value = std::getenv(std::string(name).c_str());
                                if (value == nullptr) return std::nullopt;
                                return std::string(value);
                              });
}

std::filesystem::path ConfigPathOrDefault(const std::filesystem::path& path) {
  return path.empty() ? std::filesystem::path(kConfigFileName) : path;
}

}  // namespace velmora::config
