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

#include "base/strings.h"

namespace velmora::crypto {
namespace {

namespace fs = std::filesystem;

// Closes the descriptor when the scope ends.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, so that a failing close (a lost write) is seen.
  int release() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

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

// Creates `dir` and any missing parents with mode 0700, as the user's data folders should be.
Result<void> makePrivateDirectories(const fs::path& dir) {
  fs::path partial;
  for (const fs::path& element : dir) {
    partial /= element;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return failWrap(Error::fromErrno(errno), "could not create key folder {}",
                      quote(partial.string()));
    }
  }
  return {};
}

Result<void> writeKeyFile(int fd, const std::array<unsigned char, kLocalKeySize>& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failErrno();
    written += static_cast<std::size_t>(n);
  }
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
  FileDescriptor fd(::mkstemp(temp_name.data()));  // mode 0600
  if (fd.get() < 0) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return failWrap(Error::fromErrno(errno), "could not create key file in {}",
                    quote(dir.string()));
  }
  auto written = writeKeyFile(fd.get(), bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  if (written && fd.release() != 0) written = failErrno();
  int link_errno = 0;
  if (written && ::link(temp_name.c_str(), key_path.c_str()) != 0) link_errno = errno;
  ::unlink(temp_name.c_str());
  if (!written) return failWrap(written.error(), "could not write key file {}", quote(temp_name));
  if (link_errno != 0 && link_errno != EEXIST) {
    return failWrap(Error::fromErrno(link_errno), "could not create key file {}",
                    quote(key_path.string()));
  }
  // Make the new name durable; the key is already readable either way.
  if (FileDescriptor dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      dir_fd.get() >= 0) {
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
  FileDescriptor fd(::open(key_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    return failWrap(Error::fromErrno(errno), "could not open key file {}",
                    quote(key_path.string()));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failErrno();
  if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kLocalKeySize)) {
    return fail("key file {} is not a {}-byte file", quote(key_path.string()), kLocalKeySize);
  }
  std::array<unsigned char, kLocalKeySize> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      OPENSSL_cleanse(bytes.data(), bytes.size());
      return fail("could not read key file {}", quote(key_path.string()));
    }
    got += static_cast<std::size_t>(n);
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
