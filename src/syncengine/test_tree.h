// Test helpers: a scratch destination directory with a sibling "outside" directory that links
// may point into, the destination opened as a session opens it, and an in-memory session
// stream.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/stream.h"
#include "protocol/digest.h"
#include "syncengine/destination.h"

namespace velmora::syncengine::testing {

class TestTree {
 public:
  TestTree() {
    char templ[] = "/tmp/velmora-sync-XXXXXX";
    base_ = ::mkdtemp(templ);
    std::filesystem::create_directory(dest());
    std::filesystem::create_directory(outside());
  }
  ~TestTree() { std::filesystem::remove_all(base_); }
  TestTree(const TestTree&) = delete;
  TestTree& operator=(const TestTree&) = delete;

  std::string dest() const { return base_ + "/dest"; }
  std::string outside() const { return base_ + "/outside"; }
  std::string at(const std::string& rel) const { return dest() + "/" + rel; }

  void write(const std::string& rel, const std::string& content,
             std::optional<std::int64_t> mod_time_ns = std::nullopt) const {
    writeAbsolute(at(rel), content);
    if (mod_time_ns) setModTime(rel, *mod_time_ns);
  }
  static void writeAbsolute(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }
  void setModTime(const std::string& rel, std::int64_t ns) const {
    const timespec t{.tv_sec = ns / 1'000'000'000, .tv_nsec = ns % 1'000'000'000};
    const timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, at(rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  void mkdir(const std::string& rel) const { std::filesystem::create_directories(at(rel)); }
  void symlink(const std::string& rel, const std::string& target) const {
    ASSERT_EQ(::symlink(target.c_str(), at(rel).c_str()), 0) << rel;
  }

  static std::string readAbsolute(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  std::string read(const std::string& rel) const { return readAbsolute(at(rel)); }

  // lstat of an entry: nullopt when nothing is there.
  std::optional<struct stat> status(const std::string& rel) const {
    struct stat st {};
    if (::lstat(at(rel).c_str(), &st) != 0) return std::nullopt;
    return st;
  }
  bool exists(const std::string& rel) const { return status(rel).has_value(); }
  std::int64_t modTimeNs(const std::string& rel) const {
    const auto st = status(rel);
    return static_cast<std::int64_t>(st->st_mtim.tv_sec) * 1'000'000'000 + st->st_mtim.tv_nsec;
  }

  // Every entry below the destination, sorted, directories marked with a trailing "/".
  std::vector<std::string> list() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dest())) {
      std::string rel = e.path().lexically_relative(dest()).string();
      if (e.is_directory() && !e.is_symlink()) rel += "/";
      out.push_back(rel);
    }
    std::ranges::sort(out);
    return out;
  }

 private:
  std::string base_;
};

// The destination of `tree`, opened as the session's admission opens it.
inline Destination OpenDestination(const TestTree& tree) {
  auto destination = Destination::Open(tree.dest());
  if (!destination) {
    ADD_FAILURE() << destination.error().text();
    std::abort();
  }
  return std::move(*destination);
}

// A session stream over bytes in memory. Each read returns at most `max_read` bytes, so that
// loops meet short reads; at the end it reports a clean end of stream.
class BytesReader final : public Reader {
 public:
  explicit BytesReader(std::string data, std::size_t max_read = 7)
      : data_(std::move(data)), max_read_(max_read) {}

  Result<std::size_t> read(std::span<std::byte> buf) override {
    if (pos_ == data_.size()) return fail(Error("EOF", ErrorKind::end_of_stream));
    const std::size_t n = std::min({buf.size(), max_read_, data_.size() - pos_});
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  std::string rest() const { return data_.substr(pos_); }

 private:
  std::string data_;
  std::size_t max_read_;
  std::size_t pos_ = 0;
};

// Everything in the file `fd` (up to 64 KiB), read from its start.
inline std::string ContentOf(int fd) {
  std::string out(64 * 1024, '\0');
  const ssize_t n = ::pread(fd, out.data(), out.size(), 0);
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

inline std::string DigestOf(std::string_view text) {
  protocol::Sha256 sha;
  sha.update(std::as_bytes(std::span(text)));
  return sha.finishHex();
}

}  // namespace velmora::syncengine::testing
