#include "config/config_path.h"

namespace velmora::config {

std::string DefaultConfigPath() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::string(kConfigFileName);
  return (exe.parent_path() / kConfigFileName).string();
}

std::filesystem::path ConfigPathOrDefault(const std::filesystem::path& path) {
  return path.empty() ? std::filesystem::path(kConfigFileName) : path;
}

}  // namespace velmora::config
