// The per-user key that seals stored passwords on this platform.
//
// The key is 32 random bytes in a file that only its owner can read (mode 0600), in the user's
// data directory: $XDG_DATA_HOME/velmora-host, else ~/.local/share/velmora-host. It is made on
// first use; two processes that start at the same moment end up with the same key.
#pragma once

#include <array>
#include <filesystem>

#include "base/error.h"

namespace velmora::crypto {

inline constexpr std::size_t kLocalKeySize = 32;
inline constexpr std::string_view kLocalKeyFolderName = "velmora-host";
inline constexpr std::string_view kLocalKeyFileName = "secret.key";

// Key bytes that are wiped when they go out of scope.
class LocalKey {
 public:
  explicit LocalKey(const std::array<unsigned char, kLocalKeySize>& bytes) : bytes_(bytes) {}
  LocalKey(const LocalKey&) = default;
  LocalKey& operator=(const LocalKey&) = default;
  ~LocalKey();

  const unsigned char* data() const { return bytes_.data(); }
  bool operator==(const LocalKey&) const = default;

 private:
  std::array<unsigned char, kLocalKeySize> bytes_;
};

// The folder of the key file, read from the environment at each call (tests point
// XDG_DATA_HOME at a folder of their own). Fails when neither XDG_DATA_HOME nor a home
// directory is known.
Result<std::filesystem::path> LocalKeyDirectory();

// Reads the key in `dir`; a missing key file fails with errno ENOENT.
Result<LocalKey> LoadLocalKey(const std::filesystem::path& dir);
// Reads the key in `dir`, creating the folder (0700) and the key file when there is none.
Result<LocalKey> LoadOrCreateLocalKey(const std::filesystem::path& dir);

}  // namespace velmora::crypto
