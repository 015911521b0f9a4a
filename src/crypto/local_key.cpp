#include "crypto/local_key.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/directories.h"
#include "base/fd_io.h"
#include "base/strings.h"
#include "base/unique_fd.h"

namespace velmora::crypto {
namespace {

namespace fs = std::filesystem;

std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr) {
    return {};
  }
  return found->pw_dir;
}

// The user's data folders are private: mode 0700.
Result<void> makePrivateDirectories(const fs::path& dir) {
  return CreateDirectories(dir, 0700, [](const std::string& path) {
    return fmt::format("could not create key folder {}", quote(path));
  });
}

Result<void> writeKeyFile(int fd, const std::array<unsigned char, kLocalKeySize>& bytes) {
  if (auto written = WriteAll(fd, std::as_bytes(std::span(bytes))); !written) return written;
  if (::fsync(fd) != 0) return failErrno();
  return {};
}

// Publishes a fully written key under its final name. link() never replaces an existing file,
// so when two processes race, the first key stays and both go on to read it.
Result<void> publishNewKey(const fs::path& dir, const fs::path& key_path) {
  std::array<unsigned char, kLocalKeySize> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return fail("could not generate a key: random source failed");
  }
  std::string temp_name = (dir / ".secret.key.XXXXXX").string();
  UniqueFd fd(::mkstemp(temp_name.data()));  // mode 0600
  if (!fd) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return failWrap(Error::fromErrno(errno), "could not create key file in {}",
                    quote(dir.string()));
  }
  auto written = writeKeyFile(fd.get(), bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  if (written) written = fd.Close();
  int link_errno = 0;
  if (written && ::link(temp_name.c_str(), key_path.c_str()) != 0) link_errno = errno;
  ::unlink(temp_name.c_str());
  if (!written) return failWrap(written.error(), "could not write key file {}", quote(temp_name));
  if (link_errno != 0 && link_errno != EEXIST) {
    return failWrap(Error::fromErrno(link_errno), "could not create key file {}",
                    quote(key_path.string()));
  }
  // Make the new name durable; the key is already readable either way.
  if (const UniqueFd dir_fd{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)}) {
    ::fsync(dir_fd.get());
  }
  return {};
}

}  // namespace

LocalKey::~LocalKey() {
  OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

Result<fs::path> LocalKeyDirectory() {
  // Relative values are invalid by the XDG rules and would tie the key to the working folder.
  if (const char* data_home = std::getenv("XDG_DATA_HOME");
      data_home != nullptr && fs::path(data_home).is_absolute()) {
    return fs::path(data_home) / kLocalKeyFolderName;
  }
  const std::string home = homeDirectory();
  if (home.empty()) return fail("no home directory for the key file");
  return fs::path(home) / ".local" / "share" / kLocalKeyFolderName;
}

Result<LocalKey> LoadLocalKey(const fs::path& dir) {
  const fs::path key_path = dir / kLocalKeyFileName;
  const UniqueFd fd(::open(key_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    return failWrap(Error::fromErrno(errno), "could not open key file {}",
                    quote(key_path.string()));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failErrno();
  if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kLocalKeySize)) {
    return fail("key file {} is not a {}-byte file", quote(key_path.string()), kLocalKeySize);
  }
  std::array<unsigned char, kLocalKeySize> bytes{};
  if (auto got = ReadFull(fd.get(), std::as_writable_bytes(std::span(bytes)));
      !got || *got != bytes.size()) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return fail("could not read key file {}", quote(key_path.string()));
  }
  LocalKey key(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return key;
}

Result<LocalKey> LoadOrCreateLocalKey(const fs::path& dir) {
  if (auto key = LoadLocalKey(dir); key || key.error().errnoValue() != ENOENT) return key;
  if (auto made = makePrivateDirectories(dir); !made) return fail(made.error());
  if (auto published = publishNewKey(dir, dir / kLocalKeyFileName); !published) {
    return fail(published.error());
  }
  return LoadLocalKey(dir);
}

}  // namespace velmora::crypto
