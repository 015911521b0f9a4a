// The manifest as the host keeps it while it plans: the content of a ManifestMessage, with its
// files packed.
//
// A client's folder may hold hundreds of thousands of files, and each session keeps their list
// until its plan is made. As FileEntry records each file costs two strings with their own
// allocations (about 150 bytes beyond its path); packed, a file costs a 32-byte record and its
// path, with a hash kept as its 32 bytes when it is a digest. The JSON reader fills the list one
// file at a time, so no vector of FileEntry is ever made.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_arena.h"
#include "protocol/messages.h"

namespace velmora::protocol {

// The `hash` of a manifest file.
class ManifestHash {
 public:
  ManifestHash() = default;
  ManifestHash(std::string_view stored, bool digest) : stored_(stored), digest_(digest) {}

  bool empty() const { return stored_.empty(); }
  // The hash has the form of a digest this host computes (64 lower-case hexadecimal digits), so
  // that a file's digest can equal it.
  bool IsDigest() const { return digest_; }
  // True when `digest`, as protocol::SHA256 writes it, is the hash that was sent.
  bool Matches(std::string_view digest) const;
  // The hash as it was sent.
  std::string Text() const;

 private:
  std::string_view stored_;  // the 32 bytes of a digest, or the text as it was sent
  bool digest_ = false;
};

// One file of a PackedFiles list; its texts point into the list.
struct ManifestFile {
  std::string_view rel_path;
  std::int64_t size = 0;
  std::int64_t mod_time = 0;
  ManifestHash hash;
};

// The files of a manifest, in manifest order, duplicates included.
class PackedFiles {
 public:
  // The record the JSON reader fills (see json::RecordStore).
  using Record = FileEntry;

  PackedFiles() = default;
  PackedFiles(PackedFiles&&) noexcept = default;
  PackedFiles& operator=(PackedFiles&&) noexcept = default;
  PackedFiles(const PackedFiles& other);
  PackedFiles& operator=(const PackedFiles& other);

  std::size_t size() const { return files_.size(); }
  bool empty() const { return files_.empty(); }
  ManifestFile operator[](std::size_t index) const;

  // Adds a file at the end; false, and nothing added, for a path or hash of 2 GiB or more.
  bool Add(const FileEntry& entry);
  void Clear();

  // The JSON reader's side: a record at its defaults to fill, then taken in.
  FileEntry& NewRecord();
  bool RecordDone() { return Add(pending_); }

  // Every file as a FileEntry, in order, for writing.
  template <class Function>
  void ForEachRecord(Function&& function) const {
    for (std::size_t i = 0; i < size(); ++i) {
      const ManifestFile file = (*this)[i];
      function(FileEntry{std::string(file.rel_path), file.size, file.mod_time, file.hash.Text()});
    }
  }

  bool operator==(const PackedFiles& other) const;

 private:
  struct Packed {
    const char* text = nullptr;  // the path, then the hash
    std::uint32_t path_size = 0;
    std::uint32_t hash_size : 31 = 0;
    std::uint32_t hash_is_digest : 1 = 0;
    std::int64_t size = 0;
    std::int64_t mod_time = 0;
  };

  TextArena text_;
  // A deque grows by blocks, so a long list never has to be moved to a larger place.
  std::deque<Packed> files_;
  FileEntry pending_;
};

// A ManifestMessage with its files packed; the same JSON form (json_schema.h).
struct PackedManifest {
  PackedFiles files;
  std::vector<std::string> directories;
  std::int64_t total_bytes = 0;
  bool operator==(const PackedManifest&) const = default;
};

PackedManifest Pack(const ManifestMessage& manifest);

}  // namespace velmora::protocol
