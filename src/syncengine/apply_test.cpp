/*
 * Runs deletion plans and directory lists against real trees on disk, then compares both the
 * returned value and what is left on disk. A test fills a TestTree, opens a Destination on it and
 * calls one method. Two of the tests plant links that lead outside the destination, so a path
 * followed through one would show up as a change in the outside tree.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_tree.h"

namespace velmora::syncengine {
namespace {

using protocol::SyncPlanResponse;
using ::testing::ElementsAre;
using testing::TestTree;

SyncPlanResponse DeletionPlan(std::vector<std::string> files, std::vector<std::string> dirs) {
  SyncPlanResponse plan;
  plan.files_to_delete = std::move(files);
  plan.dirs_to_delete = std::move(dirs);
  return plan;
}

TEST(ApplyDeletions, RemovesWhatItCanAndSkipsTheRest) {
  TestTree tree;
  tree.Write("gone.txt", "g");
  tree.Write("read_only.txt", "r");
  // Unlinking asks for write permission on the parent directory, not on the file, so mode 0444
  // does not keep this one.
  ASSERT_EQ(::chmod(tree.At("read_only.txt").c_str(), 0444), 0);
  tree.Write("sub/deep/x", "x");
  tree.Mkdir("empty_dir_named_as_file");
  tree.Write("full/stays.txt", "s");
  TestTree::WriteAbsolute(tree.Outside() + "/secret", "keep");
  tree.Symlink("file_link", tree.Outside() + "/secret");
  tree.Symlink("dir_link", tree.Outside());

  // Entries go in plan order, files before directories. sub/deep has to precede sub, since a
  // directory can be removed only once it is empty.
  const DeletionCounts counts = testing::OpenDestination(tree).ApplyDeletions(
      DeletionPlan({"gone.txt", "read_only.txt", "sub/deep/x", "empty_dir_named_as_file", "missing",
                    "../outside/secret", "file_link", "dir_link/secret"},
                   {"sub/deep", "sub", "full", "dir_link"}));
  // gone.txt, read_only.txt, sub/deep/x and the empty directory: the list an entry came from picks
  // the counter, not its type.
  EXPECT_EQ(counts.files_deleted, 4);
  EXPECT_EQ(counts.dirs_deleted, 2);
  EXPECT_THAT(tree.List(), ElementsAre("dir_link", "file_link", "full/", "full/stays.txt"));
  EXPECT_EQ(TestTree::ReadAbsolute(tree.Outside() + "/secret"), "keep");
}

TEST(CreateDirectories, CreatesParentsWith0755AndAcceptsExistingOnes) {
  TestTree tree;
  tree.Mkdir("exists");
  // mkdirat masks the requested 0755 with the umask; under 077, for example, the result would be
  // 0700.
  const mode_t old_mask = ::umask(022);
  auto made = testing::OpenDestination(tree).CreateDirectories({"a/b/c", "exists", "a/b"});
  ::umask(old_mask);
  ASSERT_TRUE(made) << made.error().Text();
  for (const char* rel : {"a", "a/b", "a/b/c"}) EXPECT_EQ(tree.Status(rel)->st_mode & 07777, 0755u);
}

TEST(CreateDirectories, StopsAtTheFirstFailure) {
  // "..two" holds no link, so its error comes from the lexical check, while the two link cases get
  // the same text from the walk's ELOOP.
  const struct {
    std::string_view name;
    std::string bad;
    std::string_view error;
  } cases[] = {
      {"file in the way", "is_file/two", "failed to create directory is_file/two: Not a directory"},
      {"unsafe", "../two", R"(unsafe relative path detected: "../two")"},
      {"escaping", "..two", R"(path escapes target directory: "..two")"},
      {"link in the middle", "link/two", R"(path escapes target directory: "link/two")"},
      {"link as the last element", "link", R"(path escapes target directory: "link")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestTree tree;
    tree.Write("is_file", "f");
    tree.Symlink("link", tree.Outside());
    auto made = testing::OpenDestination(tree).CreateDirectories({"one", c.bad, "three"});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().Text(), c.error);
    // Directories made before the failure stay; nothing is rolled back.
    EXPECT_TRUE(tree.Exists("one"));
    EXPECT_FALSE(tree.Exists("three"));
    EXPECT_TRUE(std::filesystem::is_empty(tree.Outside()));
  }
}

}  // namespace
}  // namespace velmora::syncengine
