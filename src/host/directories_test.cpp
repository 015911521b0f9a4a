/*
 * Runs CreateDirectories on real temporary directories and checks file types, permission bits and
 * error texts.
 */
#include "host/directories.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/host_process.h"

namespace velmora::host {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

TEST(CreateDirectories, MakesMissingParentsWith0755) {
  testing::TempDir dir;
  // The umask belongs to the whole process: 022 takes nothing from 0755, and the old mask is put
  // back before an assertion can end the test.
  const mode_t old_mask = ::umask(022);
  const auto made = CreateDirectories(dir.path() / "a" / "b" / "c");
  ::umask(old_mask);
  ASSERT_TRUE(made.has_value()) << made.error().text();
  for (const fs::path& p : {dir.path() / "a", dir.path() / "a/b", dir.path() / "a/b/c"}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << p;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << p;
  }
}

TEST(CreateDirectories, AcceptsExistingDirectoriesAndTrailingSlashes) {
  testing::TempDir dir;
  // "x//y//" is stripped to "x//y", and its parent "x/" to "x", which the case before it has made.
  for (const fs::path& p : {dir.path(), dir.path() / "x/", dir.path() / "x//y//", fs::path("/")}) {
    const auto made = CreateDirectories(p);
    EXPECT_TRUE(made.has_value()) << p << ": " << made.error().text();
  }
  EXPECT_TRUE(fs::is_directory(dir.path() / "x/y"));
}

TEST(CreateDirectories, RefusesAFileOnTheWay) {
  testing::TempDir dir;
  const auto file = dir.write("file", "content");
  for (const fs::path& p : {file, file / "below", file / "below" / "deeper"}) {
    const auto made = CreateDirectories(p);
    ASSERT_FALSE(made.has_value()) << p;
    // All three paths give the same text, because the recursion climbs until it meets the file and
    // returns that error without adding the deeper names.
    EXPECT_EQ(made.error().text(), "mkdir " + file.string() + ": Not a directory");
  }
}

TEST(CreateDirectories, RefusesAnEmptyPath) {
  const auto made = CreateDirectories("");
  ASSERT_FALSE(made.has_value());
  // An empty path has no slash to recurse on, so this error comes from mkdir itself.
  EXPECT_THAT(made.error().text(), HasSubstr("No such file or directory"));
}

}  // namespace
}  // namespace velmora::host
