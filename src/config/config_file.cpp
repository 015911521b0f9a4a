#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>

#include "base/directories.h"
#include "base/fd_io.h"
#include "base/unique_fd.h"
#include "config/atomic_file.h"
#include "config/config_json.h"
#include "config/config_path.h"
#include "config/host_config.h"
#include "config/legacy_migration.h"
#include "crypto/secret.h"

namespace velmora::config {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kNewFileMode = 0644;
constexpr mode_t kNewDirectoryMode = 0755;

std::string CurrentLocalMinute() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

// The whole file, or an error whose errno is ENOENT when it does not exist.
Result<std::string> ReadWholeFile(const fs::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return FailErrno();
  std::string content;
  std::array<std::byte, 64 * 1024> buffer;
  for (;;) {
    auto n = ReadSome(fd.Get(), buffer);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    content.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  return content;
}

// Fills in the plain password of every folder whose stored form can be opened. A folder whose
// password cannot be opened keeps the password it has (empty, or the migrated one); the user
// sets it again in the window.
void DecryptPasswords(HostConfig& config) {
  for (FolderEntry& folder : config.folders) {
    if (folder.password_enc.empty()) continue;
    if (auto plain = crypto::DecryptSecret(folder.password_enc))
      folder.password = std::move(*plain);
  }
  if (auto plain = crypto::DecryptSecret(config.turn_password_enc))
    config.turn_password = std::move(*plain);
}

// Protects every known password afresh. A folder whose password is empty keeps the stored form
// it has, unless the user chose the empty password; one whose password cannot be protected now
// keeps it too.
void ProtectPasswords(HostConfig& config) {
  for (FolderEntry& folder : config.folders) {
    if (folder.password.empty()) {
      if (folder.password_chosen) folder.password_enc.clear();
      continue;
    }
    if (auto sealed = crypto::EncryptSecret(folder.password)) {
      folder.password_enc = std::move(*sealed);
    }
  }
  if (config.turn_password.empty()) return;
  if (auto sealed = crypto::EncryptSecret(config.turn_password)) {
    config.turn_password_enc = std::move(*sealed);
  }
}

// What the file holds: no legacy keys, no plain passwords.
HostConfig FileForm(const HostConfig& config) {
  HostConfig out = config;
  out.legacy_sync_key.clear();
  out.legacy_password_enc.clear();
  out.legacy_target_folder.clear();
  out.legacy_password.clear();
  for (FolderEntry& folder : out.folders) folder.password.clear();
  out.turn_password.clear();
  // The default is left out (written as 0, which the writer omits), so that files of hosts that
  // never changed it stay as they were; 0 is never read back, since a missing key means 1.
  if (out.max_sessions == kDefaultMaxSessions) out.max_sessions = 0;
  return out;
}

// Failures are left to the write, which reports them with the path it could not create.
void CreateParentDirectories(const fs::path& path) {
  const fs::path dir = path.parent_path();
  if (dir.empty() || dir == ".") return;
  (void)CreateDirectories(dir, kNewDirectoryMode);
}

}  // namespace

Result<LoadedConfig> LoadHostConfig(const fs::path& path) {
  LoadedConfig loaded;
  auto text = ReadWholeFile(ConfigPathOrDefault(path));
  if (!text && text.error().ErrnoValue() == ENOENT) {
    loaded.missing = true;
    return loaded;
  }
  if (!text) return FailWrap(text.error(), "could not read host config");
  if (auto ok = DecodeHostConfig(*text, loaded.config); !ok) {
    return FailWrap(ok.error(), "invalid JSON in host config");
  }
  if (auto checked = CheckMaxSessions(loaded.config.max_sessions); !checked) {
    return FailWrap(checked.error(), "invalid host config");
  }
  MigrateLegacyFolder(loaded.config, CurrentLocalMinute());
  DecryptPasswords(loaded.config);
  return loaded;
}

Result<void> SaveHostConfig(const fs::path& path, HostConfig& config) {
  const fs::path target = ConfigPathOrDefault(path);
  CreateParentDirectories(target);
  ProtectPasswords(config);
  return ReplaceFileAtomically(target, EncodeHostConfig(FileForm(config)), kNewFileMode);
}

Result<GuardedReplacement> SaveHostConfigIfUnchanged(const fs::path& path, HostConfig& config,
                                                     const std::optional<FileIdentity>& expected) {
  const fs::path target = ConfigPathOrDefault(path);
  CreateParentDirectories(target);
  ProtectPasswords(config);
  return ReplaceFileIfUnchanged(target, EncodeHostConfig(FileForm(config)), kNewFileMode,
                                expected);
}

}  // namespace velmora::config
