#include "config/atomic_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>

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

// The swap itself, without the check before it: what it takes out decides whether the new file
// stays, so another writer's file that arrived after any earlier check is never overwritten.
TEST_F(AtomicFileTest, ASwapKeepsTheNewFileOnlyInPlaceOfTheExpectedOne) {
  const auto write_old = [&] {
    std::ofstream(path_) << "old";
    return IdentityOf(path_);
  };
  const auto rename_other_over = [&] {
    const fs::path other = scratch_.Root() / "other";
    std::ofstream(other) << "by another writer";
    fs::rename(other, path_);
  };
  const struct {
    const char* name;
    // Prepares the path and returns the identity the swap is told to expect there.
    std::function<std::optional<FileIdentity>()> arrange;
    bool swapped_in;
    std::optional<std::string> left_at_path;  // nothing: no file
  } cases[] = {
      {"the expected file", write_old, true, "new"},
      {"another file renamed over the expected one",
       [&] {
         auto old = write_old();
         rename_other_over();
         return old;
       },
       false, "by another writer"},
      {"a file where none was expected",
       [&] {
         rename_other_over();
         return std::optional<FileIdentity>();
       },
       false, "by another writer"},
      {"no file where one was expected",
       [&] {
         auto old = write_old();
         fs::remove(path_);
         return old;
       },
       false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path_);
    const std::optional<FileIdentity> expected = c.arrange();
    std::ofstream(temp_) << "new";
    const std::optional<FileIdentity> written = IdentityOf(temp_);
    ASSERT_TRUE(written);

    auto swapped = SwapInIfUnchanged(temp_, path_, expected, *written);
    ASSERT_TRUE(swapped) << swapped.error().Text();
    EXPECT_EQ(*swapped, c.swapped_in);
    if (c.left_at_path) {
      EXPECT_EQ(ReadFile(path_), *c.left_at_path);
    } else {
      EXPECT_FALSE(fs::exists(path_));
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp_)));
  }
}

TEST_F(AtomicFileTest, AGuardedReplacementLeavesAChangedFileAlone) {
  ASSERT_TRUE(ReplaceFileAtomically(path_, "one", 0644));
  const std::optional<FileIdentity> one = IdentityOf(path_);

  auto replaced = ReplaceFileIfUnchanged(path_, "two", 0644, one);
  ASSERT_TRUE(replaced) << replaced.error().Text();
  EXPECT_TRUE(replaced->replaced);
  EXPECT_EQ(ReadFile(path_), "two");
  EXPECT_EQ(IdentityOf(path_), replaced->written);

  // Still expecting "one": the file is "two" now, and stays so.
  auto refused = ReplaceFileIfUnchanged(path_, "three", 0644, one);
  ASSERT_TRUE(refused) << refused.error().Text();
  EXPECT_FALSE(refused->replaced);
  EXPECT_EQ(ReadFile(path_), "two");
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp_)));
}

}  // namespace
}  // namespace velmora::config
