// A racing process swaps a directory the session writes into for a link to a directory outside
// the destination (and the destination itself), at the exact moments a path-based check and
// its use would be apart: between two files, and after the temporary file is created but before
// its content is complete. Nothing may be written outside the destination.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/sync_fixture.h"
#include "support/directory_watch.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using protocol::FileAckMessage;
using ::testing::ElementsAre;

class LinkRace : public SyncFixture {
 protected:
  void SetUp() override {
    fs::create_directories(outside_);
    std::ofstream(outside_ / "sentinel") << "untouched";
    fs::create_directories(target_ / "d");
    StartHost();
  }

  // Moves `dir` aside to `dir`.moved and puts a link to the outside directory at its name.
  void SwapForLink(const fs::path& dir) {
    fs::rename(dir, fs::path(dir.string() + ".moved"));
    fs::create_directory_symlink(outside_, dir);
  }

  void ExpectOutsideUntouched() {
    EXPECT_THAT(EntriesOf(outside_), ElementsAre("sentinel"));
    EXPECT_EQ(ReadWholeFile(outside_ / "sentinel"), "untouched");
  }

  const fs::path outside_ = dir_.Path() / "outside";
};

// The session keeps the handle of the directory it writes into, so a file that follows goes
// to the directory it has been writing into, wherever that now is; a directory reached afresh
// through the link is refused.
TEST_F(LinkRace, ADirectorySwappedBetweenFiles) {
  const auto a = FileEntryFor("d/a.txt", "a", kFileTime);
  const auto b = FileEntryFor("d/b.txt", "b", kFileTime);
  const auto c = FileEntryFor("d/sub/c.txt", "c", kFileTime);
  auto client = BeginSession({{a, b, c}, {"d"}, 3});
  EXPECT_TRUE(Transfer(client, a, "a").success);
  SwapForLink(target_ / "d");
  EXPECT_EQ(Transfer(client, b, "b"), (FileAckMessage{"d/b.txt", true, ""}));
  EXPECT_EQ(
      Transfer(client, c, "c"),
      (FileAckMessage{"d/sub/c.txt", false, "path escapes target directory: \"d/sub/c.txt\""}));
  EXPECT_EQ(Finish(client).files_created, 2);
  ExpectOutsideUntouched();
  EXPECT_THAT(EntriesOf(target_ / "d.moved"), ElementsAre("a.txt", "b.txt"));
}

TEST_F(LinkRace, ADirectorySwappedWhileAFileIsWritten) {
  const std::string content(256 * 1024, 'x');
  const auto big = FileEntryFor("d/big.bin", content, kFileTime);
  auto watch = DirectoryWatch::Start(target_ / "d", IN_CREATE);
  ASSERT_TRUE(watch.has_value()) << watch.error().Text();
  auto client = BeginSession({{big}, {"d"}, big.size});
  ASSERT_TRUE(client.SendFile(big, std::string_view(content).substr(0, 1000)).has_value());
  ASSERT_TRUE(watch->WaitFor("big.bin.velmor.tmp"));
  SwapForLink(target_ / "d");
  ASSERT_TRUE(client.Connection().Write(std::as_bytes(std::span(content).subspan(1000))));
  EXPECT_EQ(client.Read<FileAckMessage>(protocol::MsgType::MsgFileAck).value_or(FileAckMessage{}),
            (FileAckMessage{"d/big.bin", true, ""}));
  EXPECT_EQ(Finish(client).files_created, 1);
  ExpectOutsideUntouched();
  EXPECT_THAT(EntriesOf(target_ / "d.moved"), ElementsAre("big.bin"));
  EXPECT_EQ(ReadWholeFile(target_ / "d.moved/big.bin"), content);
}

// The destination is the user's own setting, opened once at admission: swapped afterwards,
// the session goes on in the directory it admitted the client to.
TEST_F(LinkRace, TheDestinationItselfSwappedAfterThePlan) {
  const auto top = FileEntryFor("top.txt", "top", kFileTime);
  const auto deep = FileEntryFor("d/deep.txt", "deep", kFileTime);
  auto client = BeginSession({{top, deep}, {"d"}, 7});
  SwapForLink(target_);
  EXPECT_TRUE(Transfer(client, top, "top").success);
  EXPECT_TRUE(Transfer(client, deep, "deep").success);
  EXPECT_EQ(Finish(client).files_created, 2);
  ExpectOutsideUntouched();
  EXPECT_THAT(EntriesOf(dir_.Path() / "mirror.moved"), ElementsAre("d", "top.txt"));
  EXPECT_EQ(ReadWholeFile(dir_.Path() / "mirror.moved/d/deep.txt"), "deep");
}

}  // namespace
}  // namespace velmora::testing
