// Files made ready for sending, on a thread that works ahead of the sender.
//
// A file header must carry the digest of the content that follows it, so every file is read
// once before it is sent. That pass runs here, on its own thread and a bounded number of files
// ahead, so hashing the next file overlaps sending the current one.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "protocol/messages.h"

namespace velmora::send {

struct PreparedFile {
  // rel_path from the manifest; size, mod_time and hash as the file was found when it was read.
  protocol::FileHeaderMessage header;
  // The whole content of a small file, read once and hashed from memory, so that exactly the
  // hashed bytes are sent.
  std::optional<std::vector<std::byte>> content;
  // A large file stays open and is read again while it is sent.
  UniqueFd fd;
  // Why the file cannot be sent (it vanished, cannot be read); empty when it can.
  std::string error;
};

struct FeedSettings {
  std::size_t ahead = 64;                 // files prepared but not yet taken
  std::size_t inline_limit = 256 * 1024;  // files up to this size are kept in memory
  std::size_t read_buffer = 1024 * 1024;  // read size for large files
};

class FileFeed {
 public:
  // Prepares `files` (manifest entries, in the order they are to be sent) found below `root`.
  // A large file whose entry already carries a digest (a manifest made with digests) is not
  // read again here: the host checks the content against that digest anyway.
  FileFeed(std::string root, std::vector<protocol::FileEntry> files, FeedSettings settings = {});
  // Stops the preparing thread and closes whatever it left open.
  ~FileFeed();
  FileFeed(const FileFeed&) = delete;
  FileFeed& operator=(const FileFeed&) = delete;

  // The next file in order; nothing once every file was taken.
  std::optional<PreparedFile> Next();

 private:
  void Run(std::stop_token stop);
  PreparedFile Prepare(const protocol::FileEntry& entry) const;

  const std::string root_;
  const std::vector<protocol::FileEntry> files_;
  const FeedSettings settings_;

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<PreparedFile> ready_;
  bool finished_ = false;
  std::jthread worker_;  // last: it must stop before the members it uses go
};

}  // namespace velmora::send
