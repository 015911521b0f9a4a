#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_tree.h"
#include "syncengine/destination.h"

namespace velmora::syncengine {
namespace {

using ::testing::ElementsAre;
using testing::TestTree;

// What a killed host leaves (temporary files under both kinds of name, at any depth) goes;
// everything else stays: the user's own files, a directory or a link that merely carries the
// suffix, and whatever lies behind a link.
TEST(RemoveStaleTempFiles, RemovesOnlyTemporaryFilesAndNeverFollowsALink) {
  TestTree tree;
  const std::string long_name(250, 'l');
  tree.Write("top.bin.velmor.tmp", "half");
  tree.Write("a/b/c/deep.txt.velmor.tmp", "half");
  tree.Write("a/" + ShortTempNameFor(long_name), "half");
  tree.Write("a/keep.txt", "mine");
  tree.Write("a/velmor.tmp", "no suffix, only the word");
  tree.Mkdir("dir.velmor.tmp");
  tree.Symlink("link.velmor.tmp", tree.Outside() + "/target.velmor.tmp");
  TestTree::WriteAbsolute(tree.Outside() + "/target.velmor.tmp", "outside");
  TestTree::WriteAbsolute(tree.Outside() + "/inner/x.velmor.tmp", "outside");
  tree.Symlink("a/out", tree.Outside() + "/inner");

  EXPECT_EQ(testing::OpenDestination(tree).RemoveStaleTempFiles({}), 3);
  EXPECT_THAT(tree.List(), ElementsAre("a/", "a/b/", "a/b/c/", "a/keep.txt", "a/out",
                                       "a/velmor.tmp", "dir.velmor.tmp/", "link.velmor.tmp"));
  EXPECT_EQ(TestTree::ReadAbsolute(tree.Outside() + "/target.velmor.tmp"), "outside");
  EXPECT_EQ(TestTree::ReadAbsolute(tree.Outside() + "/inner/x.velmor.tmp"), "outside");
}

TEST(RemoveStaleTempFiles, AStopEndsTheWalkBeforeItTouchesAnything) {
  TestTree tree;
  tree.Write("sub/a.velmor.tmp", "half");
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(testing::OpenDestination(tree).RemoveStaleTempFiles(stop.get_token()), 0);
  EXPECT_TRUE(tree.Exists("sub/a.velmor.tmp"));
}

}  // namespace
}  // namespace velmora::syncengine
