/*
 * Exercises the key file on the real file system: where its directory is looked for, the modes and
 * size it is created with, which files are refused, and what happens when several processes need a
 * key first. Each test sets up a ScopedKeyHome of its own. The race is run with forked processes,
 * and each child sends the key it got back through a pipe to be compared with the one on disk.
 */
#include "crypto/local_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "base/unique_fd.h"
#include "support/scoped_key_home.h"

namespace velmora::crypto {
namespace {

namespace fs = std::filesystem;

mode_t PermissionBits(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // st_mode also carries the file type, which the mask removes.
  return st.st_mode & 07777;
}

TEST(LocalKey, DirectoryFollowsXdgDataHomeElseHome) {
  ScopedKeyHome home;
  auto dir = LocalKeyDirectory();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, home.KeyDirectory());

  // A relative XDG_DATA_HOME is invalid and must not tie the key to the working folder.
  const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  ::setenv("HOME", home.Root().c_str(), 1);
  dir = LocalKeyDirectory();
  ::setenv("HOME", old_home.c_str(), 1);
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, home.Root() / ".local" / "share" / "velmora-host");
}

TEST(LocalKey, CreatedOnceAsPrivateFileAndReadBack) {
  ScopedKeyHome home;
  // Neither level exists yet, so the modes of both new directories can be checked below.
  const fs::path nested = home.Root() / "a" / "b";

  auto missing = LoadLocalKey(nested);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().ErrnoValue(), ENOENT);

  auto created = LoadOrCreateLocalKey(nested);
  ASSERT_TRUE(created) << created.error().Text();
  EXPECT_EQ(PermissionBits(nested / kLocalKeyFileName), 0600u);
  EXPECT_EQ(PermissionBits(nested), 0700u);
  EXPECT_EQ(PermissionBits(home.Root() / "a"), 0700u);
  EXPECT_EQ(fs::file_size(nested / kLocalKeyFileName), kLocalKeySize);

  // The file exists now, so this call must read it; a newly generated key would not match.
  auto again = LoadOrCreateLocalKey(nested);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *created);
  auto loaded = LoadLocalKey(nested);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, *created);
  // Nothing but the key is left behind in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(nested), fs::directory_iterator()), 1);
}

TEST(LocalKey, RejectsKeyFilesThatAreNotWhatWasWritten) {
  ScopedKeyHome home;
  const fs::path dir = home.KeyDirectory();
  fs::create_directories(dir);
  const fs::path key_file = dir / kLocalKeyFileName;

  // The temporary stream is destroyed at the end of the statement, so its nine bytes are written
  // out before the load.
  std::ofstream(key_file) << "too short";
  EXPECT_FALSE(LoadLocalKey(dir));
  // A damaged key is an error, never silently replaced: the old passwords would be lost.
  EXPECT_FALSE(LoadOrCreateLocalKey(dir));
  EXPECT_EQ(fs::file_size(key_file), 9u);

  fs::remove(key_file);
  // The target has the right size, so the refusal comes from the link and not from the size check.
  std::ofstream(dir / "elsewhere") << std::string(kLocalKeySize, 'k');
  fs::create_symlink(dir / "elsewhere", key_file);
  EXPECT_FALSE(LoadLocalKey(dir));
}

// Several processes that find no key at the same moment must all end up with one key.
TEST(LocalKey, ConcurrentFirstUseFromProcessesGivesOneKey) {
  ScopedKeyHome home;
  const fs::path dir = home.KeyDirectory();
  constexpr int kProcesses = 6;
  // Nothing is ever written to the gate: the children block in read until every write end is
  // closed, and then all see end of file together.
  int gate_fds[2];
  ASSERT_EQ(::pipe(gate_fds), 0);
  UniqueFd gate_read(gate_fds[0]);
  UniqueFd gate_write(gate_fds[1]);
  std::vector<UniqueFd> results;
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    int result_fds[2];
    ASSERT_EQ(::pipe(result_fds), 0);
    results.emplace_back(result_fds[0]);
    // The parent's copy closes at the end of each pass, so a child that dies without writing gives
    // end of file below instead of a hang.
    UniqueFd result_write(result_fds[1]);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child inherits this write end too; kept open, it would hold the gate shut for good.
      gate_write.Reset();
      char byte;
      (void)!::read(gate_read.Get(), &byte, 1);  // returns when the parent closes the gate
      auto key = LoadOrCreateLocalKey(dir);
      if (key) (void)!::write(result_write.Get(), key->data(), kLocalKeySize);
      ::_exit(key ? 0 : 1);
    }
    children.push_back(pid);
  }
  gate_read.Reset();
  gate_write.Reset();  // opens the gate

  // The parent joins the race itself, and whichever key won is the one to compare with.
  auto on_disk = LoadOrCreateLocalKey(dir);
  ASSERT_TRUE(on_disk);
  for (std::size_t i = 0; i < children.size(); ++i) {
    int status = 0;
    // Waiting before reading cannot block the child, as 32 bytes fit in a pipe's buffer.
    ASSERT_EQ(::waitpid(children[i], &status, 0), children[i]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::array<unsigned char, kLocalKeySize> bytes{};
    EXPECT_EQ(::read(results[i].Get(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(kLocalKeySize));
    EXPECT_EQ(LocalKey(bytes), *on_disk) << "process " << i;
  }
  // Processes that lost the race must have removed their temporary files as well.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace velmora::crypto
