/*
 * Runs ScanFolder on real trees built in temporary directories and checks the manifest and
 * warnings. A table of Node lists covers order, empty directories, links and names that cannot
 * travel. Separate tests cover sizes, times and digests, and roots that cannot be opened. Each
 * tree gets its own TempDir, so cases do not see each other's files.
 */
#include "local_scan.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "protocol/digest.h"
#include "support/host_process.h"

namespace velmora::send {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// One entry of a test tree: a file with content, a directory, or a symbolic link.
struct Node {
  // Chooses how content_or_target is read: as a file's bytes or a link's target; Build ignores it
  // for a directory.
  enum Kind { file, dir, link } kind;
  std::string path;
  std::string content_or_target;
};

void Build(const fs::path& root, const std::vector<Node>& nodes) {
  for (const auto& n : nodes) {
    const fs::path p = root / n.path;
    switch (n.kind) {
      case Node::file:
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << n.content_or_target;
        break;
      case Node::dir:
        fs::create_directories(p);
        break;
      case Node::link:
        fs::create_directories(p.parent_path());
        // The target is stored as given and need not exist, which is how the dangling link is
        // made.
        fs::create_symlink(n.content_or_target, p);
        break;
    }
  }
}

std::vector<std::string> FilePaths(const protocol::ManifestMessage& m) {
  std::vector<std::string> out;
  for (const auto& f : m.files) out.push_back(f.rel_path);
  return out;
}

TEST(ScanFolder, TableOfTrees) {
  struct Case {
    std::string name;
    std::vector<Node> tree;
    std::vector<std::string> files;
    std::vector<std::string> dirs;
    std::vector<std::string> warnings;  // a part of each warning, in order
  };
  // 'B' (0x42) sorts before 'a' (0x61), so B.txt comes first. In the last case the unsendable
  // directory and the file inside it give one warning, not two, because the directory is never
  // entered. Its literal is split after \xfe because the d that follows is a hexadecimal digit and
  // would join the escape.
  const Case cases[] = {
      {"nested, in byte order",
       {{Node::file, "b.txt", "bb"},
        {Node::file, "a/z.txt", "z"},
        {Node::file, "a/b/c/deep.txt", "deep"},
        {Node::file, "B.txt", "B"}},
       {"B.txt", "a/b/c/deep.txt", "a/z.txt", "b.txt"},
       {"a", "a/b", "a/b/c"},
       {}},
      {"empty directories are listed",
       {{Node::dir, "empty", ""}, {Node::dir, "x/inner/innermost", ""}},
       {},
       {"empty", "x", "x/inner", "x/inner/innermost"},
       {}},
      {"links are neither followed nor sent",
       {{Node::file, "real/f.txt", "f"},
        {Node::link, "to-file", "real/f.txt"},
        {Node::link, "to-dir", "real"},
        {Node::link, "dangling", "nowhere"}},
       {"real/f.txt"},
       {"real"},
       {"dangling\": links", "to-dir\": links", "to-file\": links"}},
      {"names that cannot travel are skipped with their contents",
       {{Node::file, "ok.txt", "ok"},
        {Node::file, "bad\xff.txt", "x"},
        {Node::file,
         "bad\xfe"
         "dir/inside.txt",
         "x"},
        {Node::file, "back\\slash", "x"}},
       {"ok.txt"},
       {},
       {"back\\\\slash\": its name contains a backslash", "not valid UTF-8", "not valid UTF-8"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TempDir dir;
    Build(dir.Path(), c.tree);
    auto scan = ScanFolder(dir.Path().string(), false);
    ASSERT_TRUE(scan) << scan.error().Text();
    EXPECT_THAT(FilePaths(scan->manifest), ElementsAreArray(c.files));
    EXPECT_THAT(scan->manifest.directories, ElementsAreArray(c.dirs));
    // This must be an ASSERT, since the loop below indexes both lists by the same count.
    ASSERT_EQ(scan->warnings.size(), c.warnings.size());
    for (std::size_t i = 0; i < c.warnings.size(); ++i) {
      EXPECT_THAT(scan->warnings[i], HasSubstr(c.warnings[i]));
    }
  }
}

TEST(ScanFolder, RecordsSizeNanosecondTimeTotalAndDigestOnRequest) {
  const testing::TempDir dir;
  Build(dir.Path(), {{Node::file, "f.bin", std::string(3000, 'q')}, {Node::file, "g", "12"}});
  // The first element is the access time, left alone by UTIME_OMIT; the second is the modification
  // time the scan should report.
  const timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'123, 456'789'012}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir.Path() / "f.bin").c_str(), times, 0), 0);

  auto plain = ScanFolder(dir.Path().string(), false);
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->manifest.files.size(), 2u);
  const auto& f = plain->manifest.files[0];
  EXPECT_EQ(f.size, 3000);
  EXPECT_EQ(f.mod_time, 1'700'000'123'456'789'012);
  EXPECT_EQ(f.hash, "");
  EXPECT_EQ(plain->manifest.total_bytes, 3002);

  // The trailing slash takes LocalPath's other branch when the files are opened for hashing.
  auto hashed = ScanFolder(dir.Path().string() + "/", true);
  ASSERT_TRUE(hashed);
  EXPECT_EQ(hashed->manifest.files[0].hash, protocol::HashFile((dir.Path() / "f.bin").string()));
  // A fixed digest of the two bytes "12" also exposes a change in HashFile itself, which the
  // comparison above cannot.
  EXPECT_EQ(hashed->manifest.files[1].hash,
            "6b51d431df5d7f141cbececcf79edf3dd861c3b4069f0b11661a3eefacbba918");
}

TEST(ScanFolder, AMissingOrNonDirectoryRootIsAnError) {
  const testing::TempDir dir;
  const auto file = dir.Write("plain", "x");
  // The absent path does not exist; the plain file is refused because OpenFolder passes
  // O_DIRECTORY.
  for (const auto& root : {dir.Path() / "absent", file}) {
    auto scan = ScanFolder(root.string(), false);
    ASSERT_FALSE(scan);
    EXPECT_THAT(scan.error().Text(), HasSubstr("open folder"));
  }
}

}  // namespace
}  // namespace velmora::send
