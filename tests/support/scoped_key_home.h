// For tests: a fresh temporary folder that stands in for the user's data folder while the
// object lives, so that tests never touch the real key and each starts without one.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "crypto/local_key.h"

namespace velmora::crypto {

class ScopedKeyHome {
 public:
  ScopedKeyHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-keyhome-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    if (const char* old = ::getenv("XDG_DATA_HOME"); old != nullptr) previous_ = old;
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
  }
  ScopedKeyHome(const ScopedKeyHome&) = delete;
  ScopedKeyHome& operator=(const ScopedKeyHome&) = delete;
  ~ScopedKeyHome() {
    if (previous_) {
      ::setenv("XDG_DATA_HOME", previous_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // The data folder itself, and the folder that holds the key file.
  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path KeyDirectory() const { return root_ / kLocalKeyFolderName; }
  std::filesystem::path KeyFile() const { return KeyDirectory() / kLocalKeyFileName; }

 private:
  std::filesystem::path root_;
  std::optional<std::string> previous_;
};

}  // namespace velmora::crypto
