/*
 * Tests the status file with real files, locks and processes. SomeState() fills a live HostStatus
 * and converts it, so the round trip covers CurrentState(), Write() and ReadRunningHost()
 * together. The reader's answer "no host" is reached in three ways: after a clean stop, without a
 * lock file, and after a process that ended without cleaning up.
 */
#include "status/status_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace velmora::status {
namespace {

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-status-XXXXXX");
    // mkdtemp writes the chosen name over the X's, so it needs a writable string. A gtest ASSERT
    // cannot be used in a constructor, hence the abort.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  // The destructor of a copy would remove the directory while the other object still uses it.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::filesystem::path File() const { return path_ / "host-status.json"; }

 private:
  std::filesystem::path path_;
};

HostState SomeState() {
  HostStatus status;
  status.SetListening(std::chrono::system_clock::now(), 18420);
  status.SetCoordinationAnswered(false);
  status.SetUPnPStatus("PCP Active", "PCP");
  // The quotes here and the non-ASCII bytes in the file name below check that such text survives
  // the JSON round trip.
  auto session = status.BeginSession("VMK-1", "Photos \"24\"", "laptop", "Relay");
  session->Planned(10, 3'000'000'000, 1);
  session->FileStarted("dir/\xc3\xa9t\xc3\xa9.jpg");
  session->BytesArrived(1'200'000'000);
  return CurrentState(status, "1.3.2");
}

TEST(StatusFile, LiesBesideTheConfiguration) {
  EXPECT_EQ(StatusPathFor("/c/velmora-host/host-config.json"), "/c/velmora-host/host-status.json");
  EXPECT_EQ(StatusLockPathFor("/c/host-status.json"), "/c/host-status.json.lock");
}

TEST(StatusFile, ARunningHostsStateIsReadAsWritten) {
  ScratchDir dir;
  const HostState state = SomeState();
  {
    // The inner block ends this object's life before the checks on a stopped host.
    auto file = StatusFile::Claim(dir.File());
    ASSERT_TRUE(file.has_value()) << file.error().Text();
    ASSERT_TRUE(file->Write(state).has_value());
    struct stat info {};
    ASSERT_EQ(::stat(dir.File().c_str(), &info), 0);
    // The mask drops the file type bits, which st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0600U);

    auto read = ReadRunningHost(dir.File());
    ASSERT_TRUE(read.has_value()) << read.error().Text();
    ASSERT_TRUE(read->has_value());
    const HostState& got = **read;
    EXPECT_EQ(got.pid, ::getpid());
    EXPECT_EQ(got.port, 18420);
    EXPECT_EQ(got.coordination, kCoordinationNoAnswer);
    EXPECT_EQ(got.router_protocol, "PCP");
    EXPECT_EQ(got.router_status, "PCP Active");
    EXPECT_EQ(got.started_unix_ms, state.started_unix_ms);
    ASSERT_EQ(got.sessions.size(), 1U);
    EXPECT_EQ(got.sessions[0].folder_name, "Photos \"24\"");
    EXPECT_EQ(got.sessions[0].current_file, "dir/\xc3\xa9t\xc3\xa9.jpg");
    EXPECT_EQ(got.sessions[0].bytes_done, 1'200'000'000);
    EXPECT_EQ(got.sessions[0].bytes_total, 3'000'000'000);
    EXPECT_EQ(got.sessions[0].transport, "Relay");

    // A second host on the same configuration does not get the file.
    EXPECT_FALSE(StatusFile::Claim(dir.File()).has_value());
  }
  // A clean stop takes the file away.
  EXPECT_FALSE(std::filesystem::exists(dir.File()));
  // The lock file still exists here, so the empty answer comes from getting the lock and not from
  // ENOENT.
  auto after = ReadRunningHost(dir.File());
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(after->has_value());
}

TEST(StatusFile, NoLockFileMeansNoHost) {
  ScratchDir dir;
  auto read = ReadRunningHost(dir.File());
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->has_value());
}

// A host killed in the middle leaves its file behind; without its lock nobody believes it.
TEST(StatusFile, TheFileOfAKilledHostIsNotBelieved) {
  ScratchDir dir;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto file = StatusFile::Claim(dir.File());
    // The child reports through its exit code: a failed ASSERT would only return, and the child
    // would run on through the test program.
    if (!file || !file->Write(SomeState())) ::_exit(1);
    ::_exit(0);  // no destructor: as if killed
  }
  int wait_status = 0;
  // Once the child has ended, the kernel has closed its descriptor and dropped the lock with it.
  ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
  ASSERT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0);
  // Makes sure that a leftover file is really there for the reader to ignore.
  ASSERT_TRUE(std::filesystem::exists(dir.File()));

  auto read = ReadRunningHost(dir.File());
  ASSERT_TRUE(read.has_value()) << read.error().Text();
  EXPECT_FALSE(read->has_value());
  // And the next host takes the file over.
  auto next = StatusFile::Claim(dir.File());
  ASSERT_TRUE(next.has_value());
}

}  // namespace
}  // namespace velmora::status
