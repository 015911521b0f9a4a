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

// Each instance has a fresh directory of its own, and the destructor deletes it. A copy would
// delete the same directory a second time, or while the other was still in use, hence no copying.
class TestTree {
 public:
  TestTree() {
    char templ[] = "/tmp/velmora-sync-XXXXXX";
    // mkdtemp replaces the X's inside `templ` and returns that same array; base_ copies the text
    // before the array goes out of scope.
    base_ = ::mkdtemp(templ);
    std::filesystem::create_directory(Dest());
    std::filesystem::create_directory(Outside());
  }
  // remove_all deletes symbolic links without following them, so a link that leads out of the tree
  // costs its target nothing.
  ~TestTree() { std::filesystem::remove_all(base_); }
  TestTree(const TestTree&) = delete;
  TestTree& operator=(const TestTree&) = delete;

  std::string Dest() const { return base_ + "/dest"; }
  std::string Outside() const { return base_ + "/outside"; }
  std::string At(const std::string& rel) const { return Dest() + "/" + rel; }

  void Write(const std::string& rel, const std::string& content,
             std::optional<std::int64_t> mod_time_ns = std::nullopt) const {
    // The content goes first, because writing it would overwrite a modification time set earlier.
    WriteAbsolute(At(rel), content);
    if (mod_time_ns) SetModTime(rel, *mod_time_ns);
  }
  static void WriteAbsolute(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream is flushed and closed at the end of this statement, so no late write
    // can disturb a following SetModTime.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }
  void SetModTime(const std::string& rel, std::int64_t ns) const {
    // Splits nanoseconds into seconds and the rest: 1'500'000'000 becomes 1 s and 500'000'000 ns.
    const timespec t{.tv_sec = ns / 1'000'000'000, .tv_nsec = ns % 1'000'000'000};
    const timespec times[2] = {t, t};
    // With AT_SYMLINK_NOFOLLOW a link gets the time itself, not the file it points to.
    ASSERT_EQ(::utimensat(AT_FDCWD, At(rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  void Mkdir(const std::string& rel) const { std::filesystem::create_directories(At(rel)); }
  // `target` is stored as given and need not exist. Unlike Write, this creates no parent
  // directories.
  void Symlink(const std::string& rel, const std::string& target) const {
    ASSERT_EQ(::symlink(target.c_str(), At(rel).c_str()), 0) << rel;
  }

  // A file that cannot be opened reads as "", just like an empty one; use Exists to tell them
  // apart.
  static std::string ReadAbsolute(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  std::string Read(const std::string& rel) const { return ReadAbsolute(At(rel)); }

  // lstat of an entry: nullopt when nothing is there.
  std::optional<struct stat> Status(const std::string& rel) const {
    struct stat st {};
    if (::lstat(At(rel).c_str(), &st) != 0) return std::nullopt;
    return st;
  }
  // A dangling link counts as existing, since Status looks at the link itself.
  bool Exists(const std::string& rel) const { return Status(rel).has_value(); }
  std::int64_t ModTimeNs(const std::string& rel) const {
    const auto st = Status(rel);
    return static_cast<std::int64_t>(st->st_mtim.tv_sec) * 1'000'000'000 + st->st_mtim.tv_nsec;
  }

  // Every entry below the destination, sorted, directories marked with a trailing "/".
  std::vector<std::string> List() const {
    std::vector<std::string> out;
    // The iterator lists links to directories but does not descend into them.
    for (const auto& e : std::filesystem::recursive_directory_iterator(Dest())) {
      std::string rel = e.path().lexically_relative(Dest()).string();
      // is_directory follows links, so the second test keeps a link to a directory from getting
      // the slash.
      if (e.is_directory() && !e.is_symlink()) rel += "/";
      out.push_back(rel);
    }
    // Iteration order is unspecified. The sort is by bytes with the slash included, so "a-b" comes
    // before "a/".
    std::ranges::sort(out);
    return out;
  }

 private:
  std::string base_;
};

// The destination of `tree`, opened as the session's admission opens it.
inline Destination OpenDestination(const TestTree& tree,
                                   syncengine::PathWalk walk = syncengine::PathWalk::kernel_when_possible) {
  // ADD_FAILURE only records the failure, and there is no Destination to return after it, so a
  // failed open ends the whole test program.
  auto destination = Destination::Open(tree.Dest(), walk);
  if (!destination) {
    ADD_FAILURE() << destination.error().Text();
    std::abort();
  }
  return std::move(*destination);
}

// Everything in the file `fd` (up to 64 KiB), read from its start.
inline std::string ContentOf(int fd) {
  std::string out(64 * 1024, '\0');
  // pread leaves the descriptor's offset alone. A failed read gives "", like an empty file.
  const ssize_t n = ::pread(fd, out.data(), out.size(), 0);
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

inline std::string DigestOf(std::string_view text) {
  protocol::SHA256 sha;
  sha.Update(std::as_bytes(std::span(text)));
  return sha.FinishHex();
}

}  // namespace velmora::syncengine::testing
