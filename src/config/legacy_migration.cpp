#include "config/legacy_migration.h"

#include <cctype>

#include "crypto/secret.h"

namespace velmora::config {
namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// Length of the volume prefix after the first `skip` characters of a UNC-like path: up to the
// second separator after them ("server\share"), or all of it.
std::size_t UncVolumeLength(std::string_view path, std::size_t skip) {
  int separators = 0;
  for (std::size_t i = skip; i < path.size(); ++i) {
    if (IsSeparator(path[i]) && ++separators == 2) return i;
  }
  return path.size();
}

bool HasPrefixFold(std::string_view path, std::string_view prefix) {
  if (path.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char a = path[i];
    const char b = prefix[i];
    const bool same =
        (IsSeparator(a) && IsSeparator(b)) ||
        std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    if (!same) return false;
  }
  return true;
}

// Length of the volume name that begins `path`: a drive ("C:"), a UNC share
// ("\\server\share", "\\.\UNC\server\share") or a device ("\\.\X", "\\?\X").
std::size_t VolumeNameLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return 2;
  if (path.empty() || !IsSeparator(path[0])) return 0;
  if (HasPrefixFold(path, R"(\\.\UNC\)")) return UncVolumeLength(path, 8);
  if (HasPrefixFold(path, R"(\\.)") || HasPrefixFold(path, R"(\\?)") ||
      HasPrefixFold(path, R"(\??)")) {
    if (path.size() == 3) return 3;
    for (std::size_t i = 4; i < path.size(); ++i) {
      if (IsSeparator(path[i])) return i;
    }
    return path.size();
  }
  if (path.size() >= 2 && IsSeparator(path[1])) return UncVolumeLength(path, 2);
  return 0;
}

std::string MigratedFolderName(std::string_view target_folder) {
  std::string name = WindowsBaseName(target_folder);
  if (name.empty() || name == "." || name == "/" || name == "\\") {
    return std::string(kLegacyFolderName);
  }
  return name;
}

}  // namespace

std::string WindowsBaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
  path.remove_prefix(VolumeNameLength(path));
  const std::size_t last = path.find_last_of("\\/");
  if (last != std::string_view::npos) path.remove_prefix(last + 1);
  return path.empty() ? "\\" : std::string(path);
}

void MigrateLegacyFolder(HostConfig& config, std::string created_at) {
  if (!config.folders.empty() || config.legacy_sync_key.empty()) return;
  std::string password = config.legacy_password;
  if (password.empty() && !config.legacy_password_enc.empty()) {
    // A password that cannot be opened stays empty: the user sets it again in the window.
    password = crypto::DecryptSecret(config.legacy_password_enc).value_or("");
  }
  config.folders.push_back(FolderEntry{
      .id = "1",
      .name = MigratedFolderName(config.legacy_target_folder),
      .sync_key = config.legacy_sync_key,
      .password_enc = config.legacy_password_enc,
      .target_folder = config.legacy_target_folder,
      .created_at = std::move(created_at),
      .last_sync = "Never",
      .password = std::move(password),
  });
}

}  // namespace velmora::config
