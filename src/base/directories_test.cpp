/*
 * Runs CreateDirectories against a real file system, in a temporary directory that the fixture
 * makes for each of its tests and removes afterwards. The checks cover the modes of new
 * directories, paths that exist already, and the text and errno of refusals.
 */
#include "base/directories.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class CreateDirectoriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "base-dirs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    dir_ = name;
    // Mode checks depend on the umask: 022 clears nothing from 0755 or 0700. It is process-wide,
    // so TearDown restores it.
    old_mask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(old_mask_);
    fs::remove_all(dir_);
  }

  fs::path WriteFile(const std::string& name) const {
    std::ofstream(dir_ / name) << "content";
    return dir_ / name;
  }

  static mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
    return st.st_mode & 07777;
  }

  fs::path dir_;
  mode_t old_mask_ = 0;
};

TEST_F(CreateDirectoriesTest, MakesMissingParentsWithTheModeAsked) {
  for (const mode_t mode : {mode_t{0755}, mode_t{0700}}) {
    const fs::path top = dir_ / fmt::format("m{:o}", mode);
    const auto made = CreateDirectories(top / "b" / "c", mode);
    ASSERT_TRUE(made.has_value()) << made.error().Text();
    for (const fs::path& p : {top, top / "b", top / "b/c"}) EXPECT_EQ(ModeOf(p), mode) << p;
  }
}

TEST_F(CreateDirectoriesTest, AcceptsExistingDirectoriesAndTrailingSlashes) {
  for (const fs::path& p : {dir_, dir_ / "x/", dir_ / "x//y//", fs::path("/")}) {
    const auto made = CreateDirectories(p);
    EXPECT_TRUE(made.has_value()) << p << ": " << made.error().Text();
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "x/y"));
  // An existing directory keeps its mode.
  ASSERT_TRUE(CreateDirectories(dir_ / "x", 0700));
  // 0755 is the default mode from the first call; the later 0700 had no effect because the
  // directory was found before any mkdir.
  EXPECT_EQ(ModeOf(dir_ / "x"), 0755u);
}

TEST_F(CreateDirectoriesTest, RefusesAFileOnTheWayAndNamesIt) {
  const fs::path file = WriteFile("file");
  // For "file/below/deeper" the recursion climbs to "file" before it meets something that exists,
  // and that error passes back up unchanged, so one context appears in the text.
  for (const fs::path& p : {file, file / "below", file / "below" / "deeper"}) {
    const auto made = CreateDirectories(p);
    ASSERT_FALSE(made.has_value()) << p;
    EXPECT_EQ(made.error().Text(), "mkdir " + file.string() + ": Not a directory");
    EXPECT_EQ(made.error().ErrnoValue(), ENOTDIR);
  }
}

TEST_F(CreateDirectoriesTest, NamesTheFailureInTheCallersWords) {
  const fs::path file = WriteFile("file");
  // The lambda captures nothing, so it converts to the plain function pointer the parameter takes.
  const auto made = CreateDirectories(file / "below", 0700, [](const std::string& path) {
    return "could not create folder " + path;
  });
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().Text(), "could not create folder " + file.string() + ": Not a directory");
}

TEST(CreateDirectories, RefusesAnEmptyPath) {
  // No slash means no parent to make, so the empty path reaches mkdir, which refuses it with
  // ENOENT.
  const auto made = CreateDirectories("");
  ASSERT_FALSE(made.has_value());
  EXPECT_THAT(made.error().Text(), HasSubstr("No such file or directory"));
}

}  // namespace
}  // namespace velmora
