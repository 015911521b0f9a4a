#include "config/atomic_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/config_files.h"
#include "support/scoped_key_home.h"

namespace velmora::config {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  crypto::ScopedKeyHome scratch_;  // only for its fresh temporary folder
  fs::path path_ = scratch_.Root() / "file.json";
  fs::path temp_ = scratch_.Root() / "file.json.tmp";
};

TEST_F(AtomicFileTest, NewFileGetsTheModeAndExistingFileKeepsItsOwn) {
  ASSERT_TRUE(ReplaceFileAtomically(path_, "one", 0644));
  EXPECT_EQ(ReadFile(path_), "one");
  EXPECT_EQ(PermissionBits(path_), 0644u);

  fs::permissions(path_, fs::perms(0600));
  ASSERT_TRUE(ReplaceFileAtomically(path_, "two", 0644));
  EXPECT_EQ(ReadFile(path_), "two");
  EXPECT_EQ(PermissionBits(path_), 0600u);
  EXPECT_FALSE(fs::exists(temp_));
}

TEST_F(AtomicFileTest, ReplacesALeftoverWithoutFollowingALinkPlantedThere) {
  const fs::path victim = scratch_.Root() / "victim";
  std::ofstream(victim) << "precious";
  fs::create_symlink(victim, temp_);
  ASSERT_TRUE(ReplaceFileAtomically(path_, "new", 0644));
  EXPECT_EQ(ReadFile(path_), "new");
  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp_)));
}

TEST_F(AtomicFileTest, LinkedFileStaysLinked) {
  const fs::path real = scratch_.Root() / "real.json";
  std::ofstream(real) << "old";
  fs::create_symlink(real, path_);
  ASSERT_TRUE(ReplaceFileAtomically(path_, "new", 0644));
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(ReadFile(real), "new");
}

TEST_F(AtomicFileTest, FailureLeavesTheOldFileAndNoTemporary) {
  ASSERT_TRUE(ReplaceFileAtomically(path_, "old", 0644));

  // A folder that is not empty at the temporary name cannot be cleared away, even by root.
  fs::create_directory(temp_);
  std::ofstream(temp_ / "inside") << "x";
  auto written = ReplaceFileAtomically(path_, "new", 0644);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().Text().starts_with("could not create ")) << written.error().Text();
  EXPECT_EQ(ReadFile(path_), "old");

  // A rename that fails (a folder at the target) removes the temporary file it wrote.
  fs::remove_all(temp_);
  fs::remove(path_);
  fs::create_directory(path_);
  std::ofstream(path_ / "inside") << "x";
  written = ReplaceFileAtomically(path_, "new", 0644);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().Text().starts_with("could not replace ")) << written.error().Text();
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp_)));
}

}  // namespace
}  // namespace velmora::config
