/*
 * Packs manifest files into small fixed-size records whose path and hash lie back to back in a
 * shared text arena, and unpacks them again on demand. Adding a file turns a hash of 64 lower-case
 * hex digits into 32 raw bytes and keeps any other text as it came; a flag in the record tells the
 * two apart, and reading the hash text back reverses the step. Records hold pointers into the
 * arena, so copying and clearing must treat both together.
 */
#include "protocol/packed_manifest.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <span>

#include "base/strings.h"

namespace velmora::protocol {
namespace {

constexpr std::size_t kDigestBytes = 32;

// The value of each lower-case hexadecimal digit; -1 for every other byte.
constexpr std::array<std::int8_t, 256> kLowerHex = [] {
  std::array<std::int8_t, 256> values{};
  // Without this, bytes that are no digit would keep the value 0 and pass for '0'.
  values.fill(-1);
  for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) values[c] = static_cast<std::int8_t>(c - 'a' + 10);
  return values;
}();

int LowerHexValue(char c) {
  // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
  return kLowerHex[static_cast<unsigned char>(c)];
}

// The bytes of a hash written as a digest is (64 lower-case hexadecimal digits); false for any
// other text, which no digest can equal.
bool DigestBytes(std::string_view hash, std::array<char, kDigestBytes>& bytes) {
  if (hash.size() != 2 * kDigestBytes) return false;
  for (std::size_t i = 0; i < kDigestBytes; ++i) {
    const int high = LowerHexValue(hash[2 * i]);
    const int low = LowerHexValue(hash[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // The digits "9f" give 9 << 4 | 15, the byte 0x9F.
    bytes[i] = static_cast<char>(high << 4 | low);
  }
  return true;
}

}  // namespace

bool ManifestHash::Matches(std::string_view digest) const {
  // A hash kept as plain text matches nothing, not even an identical `digest`.
  return digest_ && digest == Text();
}

std::string ManifestHash::Text() const {
  if (!digest_) return std::string(stored_);
  std::string hex;
  AppendHex(hex, std::span(reinterpret_cast<const unsigned char*>(stored_.data()), stored_.size()));
  return hex;
}

PackedFiles::PackedFiles(const PackedFiles& other) {
  *this = other;
}

PackedFiles& PackedFiles::operator=(const PackedFiles& other) {
  // Clearing first would otherwise destroy the source. The files are added anew because copied
  // records would still point into the other list's arena.
  if (this == &other) return *this;
  Clear();
  other.ForEachRecord([&](const FileEntry& entry) { Add(entry); });
  return *this;
}

ManifestFile PackedFiles::operator[](std::size_t index) const {
  const Packed& p = files_[index];
  return {std::string_view(p.text, p.path_size), p.size, p.mod_time,
          ManifestHash(std::string_view(p.text + p.path_size, p.hash_size), p.hash_is_digest != 0)};
}

bool PackedFiles::Add(const FileEntry& entry) {
  // The limit is 2^31 - 1 because `hash_size` has only 31 bits, its neighbour being the flag.
  constexpr std::size_t kLimit = std::numeric_limits<std::uint32_t>::max() >> 1;
  if (entry.rel_path.size() > kLimit || entry.hash.size() > kLimit) return false;
  std::array<char, kDigestBytes> digest{};
  const bool is_digest = DigestBytes(entry.hash, digest);
  const std::string_view hash =
      is_digest ? std::string_view(digest.data(), digest.size()) : std::string_view(entry.hash);
  // One allocation holds both texts: "a.txt" with a digest takes 37 bytes, the hash starting at
  // offset 5, where operator[] looks for it.
  char* text = text_.Allocate(entry.rel_path.size() + hash.size());
  std::ranges::copy(entry.rel_path, text);
  std::ranges::copy(hash, text + entry.rel_path.size());
  Packed& p = files_.emplace_back();
  p.text = text;
  p.path_size = static_cast<std::uint32_t>(entry.rel_path.size());
  p.hash_size = static_cast<std::uint32_t>(hash.size());
  p.hash_is_digest = is_digest ? 1 : 0;
  p.size = entry.size;
  p.mod_time = entry.mod_time;
  return true;
}

void PackedFiles::Clear() {
  files_.clear();
  text_.Clear();
}

// Each call hands out the same record, so RecordDone must take it in before the next call resets
// it.
FileEntry& PackedFiles::NewRecord() {
  // The strings keep their capacity from one file to the next, so a file costs no allocation;
  // only the room that an unusually long text took is given back.
  constexpr std::size_t kKeptCapacity = 4096;
  if (pending_.rel_path.capacity() > kKeptCapacity || pending_.hash.capacity() > kKeptCapacity) {
    pending_ = FileEntry{};
  }
  pending_.rel_path.clear();
  pending_.size = 0;
  pending_.mod_time = 0;
  pending_.hash.clear();
  return pending_;
}

bool PackedFiles::operator==(const PackedFiles& other) const {
  // Equal sizes also keep `other[i]` within range below.
  if (size() != other.size()) return false;
  for (std::size_t i = 0; i < size(); ++i) {
    const ManifestFile a = (*this)[i];
    const ManifestFile b = other[i];
    if (a.rel_path != b.rel_path || a.size != b.size || a.mod_time != b.mod_time ||
        a.hash.Text() != b.hash.Text()) {
      return false;
    }
  }
  return true;
}

PackedManifest Pack(const ManifestMessage& manifest) {
  PackedManifest packed;
  for (const FileEntry& entry : manifest.files) packed.files.Add(entry);
  packed.directories = manifest.directories;
  packed.total_bytes = manifest.total_bytes;
  return packed;
}

}  // namespace velmora::protocol
