// Where host-config.json lives when no path is given.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::config {

inline constexpr std::string_view kConfigFileName = "host-config.json";

// kConfigFileName in the directory of the running executable, or in the working directory when
// the executable's path cannot be read. The host and velmora-folders are installed side by side,
// so both find the same file.
std::string DefaultConfigPath();

// `path`, or kConfigFileName in the working directory when `path` is empty.
std::filesystem::path ConfigPathOrDefault(const std::filesystem::path& path);

}  // namespace velmora::config
