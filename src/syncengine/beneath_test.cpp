#include "syncengine/beneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include "syncengine/test_tree.h"

namespace velmora::syncengine {
namespace {

using testing::TestTree;

// Every case runs twice: with openat2 and with the component walk of older kernels.
class OpenDirBeneath : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { forceComponentWalk(GetParam()); }
  void TearDown() override { forceComponentWalk(false); }

  UniqueFd root() const { return UniqueFd(::open(tree.dest().c_str(), O_PATH | O_DIRECTORY)); }

  TestTree tree;
};

enum class Outcome { opened, link_refused, failed };

TEST_P(OpenDirBeneath, RefusesLinksAnywhereOnTheWay) {
  tree.mkdir("a/b");
  tree.write("a/file", "x");
  tree.symlink("a/out", tree.outside());
  tree.symlink("a/inside", "b");  // even a link that stays inside is not followed
  std::filesystem::create_directory(tree.outside() + "/sub");
  const struct {
    std::string_view rel;
    bool create;
    Outcome want;
  } cases[] = {
      {"", false, Outcome::opened},
      {"a/b", false, Outcome::opened},
      {"a/out", false, Outcome::link_refused},
      {"a/out/sub", false, Outcome::link_refused},
      {"a/out/new", true, Outcome::link_refused},
      {"a/inside", false, Outcome::link_refused},
      {"a/file", false, Outcome::failed},
      {"a/file/x", true, Outcome::failed},
      {"a/missing", false, Outcome::failed},
      {std::string_view("a\0b", 3), true, Outcome::failed},
  };
  const UniqueFd top = root();
  for (const auto& c : cases) {
    auto got = openDirBeneath(top.get(), c.rel, c.create);
    const Outcome outcome = got                           ? Outcome::opened
                            : isLinkOnTheWay(got.error()) ? Outcome::link_refused
                                                          : Outcome::failed;
    EXPECT_EQ(outcome, c.want) << c.rel;
  }
  EXPECT_FALSE(std::filesystem::exists(tree.outside() + "/new"));
}

TEST_P(OpenDirBeneath, CreatesMissingDirectoriesWith0755) {
  const mode_t old_mask = ::umask(022);
  const UniqueFd top = root();
  auto got = openDirBeneath(top.get(), "x/y/z", true);
  ::umask(old_mask);
  ASSERT_TRUE(got) << got.error().text();
  for (const char* rel : {"x", "x/y", "x/y/z"}) {
    const auto st = tree.status(rel);
    ASSERT_TRUE(st) << rel;
    EXPECT_TRUE(S_ISDIR(st->st_mode));
    EXPECT_EQ(st->st_mode & 07777, 0755u) << rel;
  }
  // The handle is the new directory: an entry made through it appears there.
  ASSERT_EQ(::mkdirat(got->get(), "inner", 0755), 0);
  EXPECT_TRUE(tree.exists("x/y/z/inner"));
}

TEST_P(OpenDirBeneath, ListingHandleReadsEntriesAndRefusesLinks) {
  tree.write("a/b/entry", "x");
  tree.symlink("a/out", tree.outside());
  const UniqueFd top = root();
  auto listed = openDirForListing(top.get(), "a/b");
  ASSERT_TRUE(listed) << listed.error().text();
  alignas(dirent64) char buffer[4096];
  EXPECT_GT(::getdents64(listed->get(), buffer, sizeof buffer), 0);
  auto through_link = openDirForListing(top.get(), "a/out");
  ASSERT_FALSE(through_link);
  EXPECT_TRUE(isLinkOnTheWay(through_link.error()));
}

INSTANTIATE_TEST_SUITE_P(Walks, OpenDirBeneath, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "components" : "openat2"; });

TEST(SplitParent, SeparatesLastElement) {
  EXPECT_EQ(splitParent("a/b/c").parent, "a/b");
  EXPECT_EQ(splitParent("a/b/c").name, "c");
  EXPECT_EQ(splitParent("top").parent, "");
  EXPECT_EQ(splitParent("top").name, "top");
}

}  // namespace
}  // namespace velmora::syncengine
