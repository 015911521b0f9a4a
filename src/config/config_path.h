// Where host-config.json lives when no path is given.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::config {

inline constexpr std::string_view kConfigFileName = "host-config.json";

// Where host-config.json lives when -config is not given. A program running from the directory
// it was installed to (`installed_bindir`), which its user usually cannot write, keeps it in
// $XDG_CONFIG_HOME/velmora-host/, or $HOME/.config/velmora-host/ when that is unset or not
// absolute. Anywhere else, a build tree for one, it lives beside the executable; so it does when
// neither variable helps.
std::string DefaultConfigPathFor(
    const std::filesystem::path& executable, const std::filesystem::path& installed_bindir,
    const std::function<std::optional<std::string>(std::string_view)>& env);

// DefaultConfigPathFor the running executable and the install directory of this build; in the
// working directory when the executable's path cannot be read. The host and velmora-folders are
// installed side by side, so both find the same file.
std::string DefaultConfigPath();

// `path`, or kConfigFileName in the working directory when `path` is empty.
std::filesystem::path ConfigPathOrDefault(const std::filesystem::path& path);

}  // namespace velmora::config
