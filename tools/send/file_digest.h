// The digest of a large file, read on one thread and hashed on another.
//
// A file header carries the digest of the content after it, so a large file is hashed whole
// before its first byte goes out, and the host has nothing to do until then. Besides the digest
// itself, reading costs a copy out of the page cache for every byte; a helper thread reads the
// next buffer while the caller hashes the one before, which takes that copy off the wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace velmora::send {

// The SHA-256, in hex, of what `fd` gives from where it stands: `size` bytes, or fewer when the
// file ends sooner (a file that shrank is sent as it is; the host checks the content against
// the digest). Reads `buffer_size` bytes at a time; the first failed read is the error.
Result<std::string> DigestFile(int fd, std::uint64_t size, std::size_t buffer_size);

}  // namespace velmora::send
