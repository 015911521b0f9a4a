/*
 * Finds, reads and on first use creates the file that holds the user's key. LoadOrCreateLocalKey
 * first tries a plain load; when that fails with ENOENT it makes the directories, publishes a new
 * key and loads again, so the caller gets the key that is on disk, not the one this process
 * generated. A new key is written in full to a temporary file and then linked to its final name,
 * so no reader finds a half-written key there.
 */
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

// An unset or empty HOME falls back to the user database; an empty result means that neither gave
// a directory.
std::string HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
  // sysconf returns -1 when it has no limit to suggest, hence the fixed size as a fallback.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry is no error to getpwuid_r: it returns 0 and leaves `found` null.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr) {
    return {};
  }
  return found->pw_dir;
}

// The user's data folders are private: mode 0700.
Result<void> MakePrivateDirectories(const fs::path& dir) {
  return CreateDirectories(dir, 0700, [](const std::string& path) {
    return fmt::format("could not create key folder {}", Quote(path));
  });
}

Result<void> WriteKeyFile(int fd, const std::array<unsigned char, kLocalKeySize>& bytes) {
  if (auto written = WriteAll(fd, std::as_bytes(std::span(bytes))); !written) return written;
  // The contents must reach the disk before the final name does, or a crash could leave that name
  // on an incomplete file.
  if (::fsync(fd) != 0) return FailErrno();
  return {};
}

// Publishes a fully written key under its final name. link() never replaces an existing file,
// so when two processes race, the first key stays and both go on to read it.
Result<void> PublishNewKey(const fs::path& dir, const fs::path& key_path) {
  std::array<unsigned char, kLocalKeySize> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return Fail("could not generate a key: random source failed");
  }
  // The temporary file sits in the key's own directory because link() cannot cross file systems.
  std::string temp_name = (dir / ".secret.key.XXXXXX").string();
  UniqueFd fd(::mkstemp(temp_name.data()));  // mode 0600
  if (!fd) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return FailWrap(Error::FromErrno(errno), "could not create key file in {}",
                    Quote(dir.string()));
  }
  auto written = WriteKeyFile(fd.Get(), bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  // Closing can report a late write error, so it has to succeed before the key is published.
  if (written) written = fd.Close();
  int link_errno = 0;
  // errno is saved here because the unlink that follows may overwrite it.
  if (written && ::link(temp_name.c_str(), key_path.c_str()) != 0) link_errno = errno;
  ::unlink(temp_name.c_str());
  if (!written) return FailWrap(written.error(), "could not write key file {}", Quote(temp_name));
  // EEXIST means another process published first; that counts as success, and the caller's next
  // load reads the other key.
  if (link_errno != 0 && link_errno != EEXIST) {
    return FailWrap(Error::FromErrno(link_errno), "could not create key file {}",
                    Quote(key_path.string()));
  }
  // Make the new name durable; the key is already readable either way.
  if (const UniqueFd dir_fd{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)}) {
    ::fsync(dir_fd.Get());
  }
  return {};
}

}  // namespace

LocalKey::~LocalKey() {
  // Unlike a plain memset of an object about to die, this call is not optimized away.
  OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

Result<fs::path> LocalKeyDirectory() {
  // Relative values are invalid by the XDG rules and would tie the key to the working folder.
  if (const char* data_home = std::getenv("XDG_DATA_HOME");
      data_home != nullptr && fs::path(data_home).is_absolute()) {
    return fs::path(data_home) / kLocalKeyFolderName;
  }
  const std::string home = HomeDirectory();
  if (home.empty()) return Fail("no home directory for the key file");
  return fs::path(home) / ".local" / "share" / kLocalKeyFolderName;
}

Result<LocalKey> LoadLocalKey(const fs::path& dir) {
  const fs::path key_path = dir / kLocalKeyFileName;
  // O_NOFOLLOW makes the open fail when the key file's name is a symbolic link.
  const UniqueFd fd(::open(key_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    return FailWrap(Error::FromErrno(errno), "could not open key file {}",
                    Quote(key_path.string()));
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return FailErrno();
  if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kLocalKeySize)) {
    return Fail("key file {} is not a {}-byte file", Quote(key_path.string()), kLocalKeySize);
  }
  std::array<unsigned char, kLocalKeySize> bytes{};
  if (auto got = ReadFull(fd.Get(), std::as_writable_bytes(std::span(bytes)));
      !got || *got != bytes.size()) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return Fail("could not read key file {}", Quote(key_path.string()));
  }
  LocalKey key(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return key;
}

Result<LocalKey> LoadOrCreateLocalKey(const fs::path& dir) {
  if (auto key = LoadLocalKey(dir); key || key.error().ErrnoValue() != ENOENT) return key;
  if (auto made = MakePrivateDirectories(dir); !made) return Fail(made.error());
  if (auto published = PublishNewKey(dir, dir / kLocalKeyFileName); !published) {
    return Fail(published.error());
  }
  return LoadLocalKey(dir);
}

}  // namespace velmora::crypto
