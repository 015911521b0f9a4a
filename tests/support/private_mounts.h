// Small file systems for tests of a destination that fills up or cannot be written: mounted in
// a mount namespace of the test process's own, which a host started afterwards shares, so that
// nothing is seen outside the test and nothing stays mounted after it.
#pragma once

#include <cstddef>
#include <filesystem>

#include "base/error.h"

namespace velmora::testing {

// Moves the calling process (single-threaded at that moment) into a new mount namespace whose
// mounts do not propagate back. Needs root, as the end-to-end tests have.
Result<void> EnterPrivateMountNamespace();

// A tmpfs mounted over a directory; unmounted (lazily, so open handles do not stop it) when
// destroyed.
class SmallFilesystem {
 public:
  // Mounts a tmpfs of `size_bytes` at the existing directory `at`.
  static Result<SmallFilesystem> Mount(const std::filesystem::path& at, std::size_t size_bytes);
  SmallFilesystem(SmallFilesystem&& other) noexcept : at_(std::move(other.at_)) {
    other.at_.clear();
  }
  SmallFilesystem& operator=(SmallFilesystem&&) = delete;
  ~SmallFilesystem();

  // Makes it read-only, keeping what it holds.
  Result<void> RemountReadOnly();

 private:
  explicit SmallFilesystem(std::filesystem::path at) : at_(std::move(at)) {}
  std::filesystem::path at_;
};

}  // namespace velmora::testing
