// File digests: SHA-256 as 64 lower-case hexadecimal characters.
//
// The host decides whether a file it holds equals the client's, and verifies every received
// file, by comparing these texts byte for byte; upper-case hexadecimal therefore never matches.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "base/error.h"

struct evp_md_ctx_st;  // OpenSSL's digest context, kept out of this header

namespace velmora::protocol {

// A running SHA-256 for content that arrives in pieces. One object can be reused for any
// number of digests: FinishHex() starts the next one.
class SHA256 {
 public:
  SHA256();
  ~SHA256();
  SHA256(const SHA256&) = delete;
  SHA256& operator=(const SHA256&) = delete;

  void Update(std::span<const std::byte> data);
  // The digest of everything given since the last FinishHex() (or construction).
  std::string FinishHex();

 private:
  evp_md_ctx_st* ctx_;
};

// The digest of a file's content, streamed through a 64 KiB buffer. Open and read failures
// are returned as they are.
Result<std::string> HashFile(const std::string& path);

// The digest of what remains to be read from the open file `fd` (not closed here).
Result<std::string> HashFileDescriptor(int fd);

}  // namespace velmora::protocol
