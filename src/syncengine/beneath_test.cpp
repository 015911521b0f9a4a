/*
 * Checks that opening a directory below a handle refuses links, creates what is missing and yields
 * a usable descriptor. The parameterised tests build a tree, open its top as the root handle and
 * pass Way() to the function under test, so both walks must give the same results. Failures are
 * sorted by IsLinkOnTheWay(), because callers treat a link differently from other errors.
 */
#include "syncengine/beneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include "support/test_tree.h"

namespace velmora::syncengine {
namespace {

using testing::TestTree;

// Every case runs twice: with openat2 and with the component walk of older kernels.
class OpenDirBeneathTest : public ::testing::TestWithParam<bool> {
 protected:
  PathWalk Way() const { return GetParam() ? PathWalk::components : PathWalk::kernel_when_possible; }

  // The caller has to keep the returned object alive while its descriptor number is in use, hence
  // the named `top` in the tests.
  UniqueFd Root() const { return UniqueFd(::open(tree_.Dest().c_str(), O_PATH | O_DIRECTORY)); }

  TestTree tree_;
};

enum class Outcome { opened, link_refused, failed };

TEST_P(OpenDirBeneathTest, RefusesLinksAnywhereOnTheWay) {
  tree_.Mkdir("a/b");
  tree_.Write("a/file", "x");
  tree_.Symlink("a/out", tree_.Outside());
  tree_.Symlink("a/inside", "b");  // even a link that stays inside is not followed
  std::filesystem::create_directory(tree_.Outside() + "/sub");
  // The explicit length 3 keeps the NUL inside the view. Cut at the NUL, the path would be "a",
  // which exists and would open. "a/file/x" fails with ENOTDIR rather than ENOENT, so `create`
  // makes nothing there.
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
  const UniqueFd top = Root();
  for (const auto& c : cases) {
    auto got = OpenDirBeneath(top.Get(), c.rel, c.create, Way());
    const Outcome outcome = got                           ? Outcome::opened
                            : IsLinkOnTheWay(got.error()) ? Outcome::link_refused
                                                          : Outcome::failed;
    EXPECT_EQ(outcome, c.want) << c.rel;
  }
  // "a/out/new" was asked for with `create`; a followed link would have left the directory here.
  EXPECT_FALSE(std::filesystem::exists(tree_.Outside() + "/new"));
}

// With openat2 the missing path gives ENOENT, which falls back to the component walk, so both runs
// create directories through the same code.
TEST_P(OpenDirBeneathTest, CreatesMissingDirectoriesWith0755) {
  const mode_t old_mask = ::umask(022);
  const UniqueFd top = Root();
  auto got = OpenDirBeneath(top.Get(), "x/y/z", true, Way());
  ::umask(old_mask);
  ASSERT_TRUE(got) << got.error().Text();
  for (const char* rel : {"x", "x/y", "x/y/z"}) {
    const auto st = tree_.Status(rel);
    ASSERT_TRUE(st) << rel;
    EXPECT_TRUE(S_ISDIR(st->st_mode));
    EXPECT_EQ(st->st_mode & 07777, 0755u) << rel;
  }
  // The handle is the new directory: an entry made through it appears there.
  ASSERT_EQ(::mkdirat(got->Get(), "inner", 0755), 0);
  EXPECT_TRUE(tree_.Exists("x/y/z/inner"));
}

TEST_P(OpenDirBeneathTest, ListingHandleReadsEntriesAndRefusesLinks) {
  tree_.Write("a/b/entry", "x");
  tree_.Symlink("a/out", tree_.Outside());
  const UniqueFd top = Root();
  auto listed = OpenDirForListing(top.Get(), "a/b", Way());
  ASSERT_TRUE(listed) << listed.error().Text();
  alignas(dirent64) char buffer[4096];
  // getdents64 fails on an O_PATH descriptor, so this shows that the walk's last handle was
  // reopened for reading.
  EXPECT_GT(::getdents64(listed->Get(), buffer, sizeof buffer), 0);
  auto through_link = OpenDirForListing(top.Get(), "a/out", Way());
  ASSERT_FALSE(through_link);
  EXPECT_TRUE(IsLinkOnTheWay(through_link.error()));
}

// The parameter false selects kernel_when_possible; on a kernel without openat2 that run uses the
// component walk too.
INSTANTIATE_TEST_SUITE_P(Walks, OpenDirBeneathTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "components" : "openat2"; });

TEST(SplitParent, SeparatesLastElement) {
  EXPECT_EQ(SplitParent("a/b/c").parent, "a/b");
  EXPECT_EQ(SplitParent("a/b/c").name, "c");
  // An empty parent is what OpenDirBeneath() takes as the root itself, so top-level entries need
  // no special case.
  EXPECT_EQ(SplitParent("top").parent, "");
  EXPECT_EQ(SplitParent("top").name, "top");
}

}  // namespace
}  // namespace velmora::syncengine
