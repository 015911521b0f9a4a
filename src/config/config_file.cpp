#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "config/atomic_file.h"
#include "config/config_json.h"
#include "config/host_config.h"
#include "config/legacy_migration.h"
#include "crypto/secret.h"

namespace velmora::config {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultFileName = "host-config.json";
constexpr mode_t kNewFileMode = 0644;
constexpr mode_t kNewDirectoryMode = 0755;

fs::path orDefault(const fs::path& path) {
  return path.empty() ? fs::path(kDefaultFileName) : path;
}

std::string currentLocalMinute() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

// The whole file, or an error whose errno is ENOENT when it does not exist.
Result<std::string> readWholeFile(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failErrno();
  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int read_errno = errno;
      ::close(fd);
      return fail(Error::fromErrno(read_errno));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

// Fills in the plain password of every folder whose stored form can be opened. A folder whose
// password cannot be opened keeps the password it has (empty, or the migrated one); the user
// sets it again in the window.
void decryptPasswords(HostConfig& config) {
  for (FolderEntry& folder : config.folders) {
    if (folder.password_enc.empty()) continue;
    if (auto plain = crypto::DecryptSecret(folder.password_enc))
      folder.password = std::move(*plain);
  }
}

// Protects every known password afresh. A folder whose password is empty, or cannot be
// protected now, keeps the stored form it has.
void protectPasswords(HostConfig& config) {
  for (FolderEntry& folder : config.folders) {
    if (folder.password.empty()) continue;
    if (auto sealed = crypto::EncryptSecret(folder.password)) {
      folder.password_enc = std::move(*sealed);
    }
  }
}

// What the file holds: no legacy keys, no plain passwords.
HostConfig fileForm(const HostConfig& config) {
  HostConfig out = config;
  out.legacy_sync_key.clear();
  out.legacy_password_enc.clear();
  out.legacy_target_folder.clear();
  out.legacy_password.clear();
  for (FolderEntry& folder : out.folders) folder.password.clear();
  return out;
}

// Failures are left to the write, which reports them with the path it could not create.
void createParentDirectories(const fs::path& path) {
  const fs::path dir = path.parent_path();
  if (dir.empty() || dir == ".") return;
  fs::path partial;
  for (const fs::path& element : dir) {
    partial /= element;
    ::mkdir(partial.c_str(), kNewDirectoryMode);
  }
}

}  // namespace

Result<LoadedConfig> LoadHostConfig(const fs::path& path) {
  LoadedConfig loaded;
  auto text = readWholeFile(orDefault(path));
  if (!text && text.error().errnoValue() == ENOENT) {
    loaded.missing = true;
    return loaded;
  }
  if (!text) return failWrap(text.error(), "could not read host config");
  if (auto ok = decodeHostConfig(*text, loaded.config); !ok) {
    return failWrap(ok.error(), "invalid JSON in host config");
  }
  migrateLegacyFolder(loaded.config, currentLocalMinute());
  decryptPasswords(loaded.config);
  return loaded;
}

Result<void> SaveHostConfig(const fs::path& path, HostConfig& config) {
  const fs::path target = orDefault(path);
  createParentDirectories(target);
  protectPasswords(config);
  return ReplaceFileAtomically(target, encodeHostConfig(fileForm(config)), kNewFileMode);
}

}  // namespace velmora::config
