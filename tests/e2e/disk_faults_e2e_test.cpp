// The host against a destination that fails under it: the host killed in the middle of a file,
// a file system that fills up, one that cannot be written, a destination removed mid-session.
// Whatever happens, no half-written file may be visible under a real name, the old file must
// stay whole, and the session (or the next one) must go on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "e2e/sync_fixture.h"
#include "protocol/codec.h"
#include "support/directory_watch.h"
#include "support/private_mounts.h"
#include "syncengine/temp_name.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using protocol::FileAckMessage;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Content no file system compresses or deduplicates, and whose corruption a digest shows.
std::string Pattern(std::size_t size, char seed) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + (i * 7919) % 251);
  return text;
}

class DiskFaults : public SyncFixture {
 protected:
  void SetUp() override { fs::create_directories(target_); }

  // A tmpfs of `size` bytes over the destination, visible to the host started afterwards.
  SmallFilesystem& MountSmallDestination(std::size_t size) {
    auto entered = EnterPrivateMountNamespace();
    EXPECT_TRUE(entered.has_value()) << entered.error().Text();
    auto mounted = SmallFilesystem::Mount(target_, size);
    EXPECT_TRUE(mounted.has_value()) << mounted.error().Text();
    if (!mounted) std::abort();
    return mount_.emplace(std::move(*mounted));
  }

  std::optional<SmallFilesystem> mount_;
};

TEST_F(DiskFaults, AHostKilledInsideAFileKeepsTheOldOneAndTheNextSyncCompletes) {
  const std::string old_content = Pattern(100'000, 'o');
  std::ofstream(target_ / "big.bin", std::ios::binary) << old_content;
  StartHost();
  const std::string content = Pattern(8 << 20, 'n');
  const auto big = FileEntryFor("big.bin", content, kFileTime);
  auto watch = DirectoryWatch::Start(target_, IN_MODIFY);
  ASSERT_TRUE(watch.has_value()) << watch.error().Text();
  {
    auto client = BeginSession({{big}, {}, big.size});
    ASSERT_TRUE(client.SendFile(big, std::string_view(content).substr(0, 1 << 20)).has_value());
    // The host has written part of the file: kill it there.
    ASSERT_TRUE(watch->WaitFor("big.bin.velmor.tmp"));
    ASSERT_TRUE(host_->SendSignal(SIGKILL).has_value());
    ASSERT_TRUE(host_->WaitExit().has_value());
  }
  EXPECT_EQ(ReadWholeFile(target_ / "big.bin"), old_content);
  EXPECT_EQ(SavedLastSync(), "");

  StartHost();
  auto client = BeginSession({{big}, {}, big.size});
  EXPECT_THAT(plan_.files_to_download, ElementsAre("big.bin"));
  // The leftover is gone once the plan is made, before any content arrives.
  EXPECT_THAT(EntriesOf(target_), ElementsAre("big.bin"));
  EXPECT_EQ(Transfer(client, big, content), (FileAckMessage{"big.bin", true, ""}));
  EXPECT_EQ(Finish(client).files_created, 1);
  EXPECT_EQ(ReadWholeFile(target_ / "big.bin"), content);
  EXPECT_NE(SavedLastSync(), "");
}

// A killed host leaves its temporary file, here under the short name that a 250-byte name
// gets; the next start removes the temporary files of every folder before any session, and
// nothing else.
TEST_F(DiskFaults, TemporaryFilesOfAKilledHostGoAtTheNextStart) {
  const fs::path other = dir_.Path() / "other";
  fs::create_directories(other / "x");
  std::ofstream(other / "x" / "left.dat.velmor.tmp", std::ios::binary) << "half";
  std::ofstream(other / "x" / "keep.dat", std::ios::binary) << "mine";
  const std::string config =
      HostConfigJSON({{"Faults", kSyncKey, kSyncPassword, target_.string()},
                      {"Other", "VMK-0000-1111-2222-3333", "pw", other.string()}});
  const std::string name(250, 'n');
  const std::string content = Pattern(8 << 20, 'n');
  const auto big = FileEntryFor(name, content, kFileTime);
  auto watch = DirectoryWatch::Start(target_, IN_MODIFY);
  ASSERT_TRUE(watch.has_value()) << watch.error().Text();
  {
    auto host = StartHeadlessHost(dir_, config);
    ASSERT_TRUE(host.has_value()) << host.error().Text();
    host_.emplace(std::move(*host));
    auto client = BeginSession({{big}, {}, big.size});
    ASSERT_TRUE(client.SendFile(big, std::string_view(content).substr(0, 1 << 20)).has_value());
    ASSERT_TRUE(watch->WaitFor(syncengine::ShortTempNameFor(name)));
    ASSERT_TRUE(host_->SendSignal(SIGKILL).has_value());
    ASSERT_TRUE(host_->WaitExit().has_value());
  }
  ASSERT_THAT(EntriesOf(target_), ElementsAre(syncengine::ShortTempNameFor(name)));

  host_.reset();
  auto host = StartHeadlessHost(dir_, config);
  ASSERT_TRUE(host.has_value()) << host.error().Text();
  host_.emplace(std::move(*host));
  EXPECT_THAT(EntriesOf(target_), ElementsAre());
  EXPECT_THAT(EntriesOf(other / "x"), ElementsAre("keep.dat"));
}

// A plan that fits when it is made, but meets a disk that something else fills meanwhile.
TEST_F(DiskFaults, AFullFilesystemFailsTheFileAndTheSessionGoesOn) {
  MountSmallDestination(8 << 20);
  free_space_reserve_mib_ = 1;
  const std::string old_content = "the old version";
  std::ofstream(target_ / "big.bin", std::ios::binary) << old_content;
  StartHost();
  const std::string content = Pattern(3 << 20, 'b');
  const auto big = FileEntryFor("big.bin", content, kFileTime);
  const auto small = FileEntryFor("small.txt", "fits", kFileTime);
  auto client = BeginSession({{big, small}, {}, big.size + small.size});
  EXPECT_THAT(plan_.files_to_download, ElementsAre("big.bin", "small.txt"));
  std::ofstream(target_ / "filler", std::ios::binary) << Pattern(5'500'000, 'f');

  const auto ack = Transfer(client, big, content);
  EXPECT_EQ(ack.rel_path, "big.bin");
  EXPECT_FALSE(ack.success);
  EXPECT_THAT(ack.error,
              AllOf(StartsWith("failed during file stream (copied "),
                    HasSubstr("/3145728 bytes): "), EndsWith("No space left on device")));
  EXPECT_THAT(EntriesOf(target_), ElementsAre("big.bin", "filler"));
  EXPECT_EQ(ReadWholeFile(target_ / "big.bin"), old_content);

  // The failed file's content was taken off the stream, and its space is free again.
  EXPECT_EQ(Transfer(client, small, "fits"), (FileAckMessage{"small.txt", true, ""}));
  const auto summary = Finish(client);
  EXPECT_EQ(summary.files_created, 1);
  EXPECT_EQ(summary.bytes_transferred, 4);
  EXPECT_THAT(EntriesOf(target_), ElementsAre("big.bin", "filler", "small.txt"));
  EXPECT_NE(SavedLastSync(), "");
}

// A plan that the destination cannot hold beside its reserve is refused before anything
// changes: no deletion, no directory, no file.
TEST_F(DiskFaults, APlanLargerThanTheFreeSpaceIsRefusedAndChangesNothing) {
  MountSmallDestination(4 << 20);
  free_space_reserve_mib_ = 1;
  std::ofstream(target_ / "unlisted.txt", std::ios::binary) << "would be deleted";
  StartHost();
  auto client = TestClient::Connect(kTestPort);
  ASSERT_TRUE(client.has_value()) << client.error().Text();
  const auto welcome = client->Authenticate(MakeHello(kSyncKey, kSyncPassword, "laptop"));
  ASSERT_TRUE(welcome.has_value() && welcome->success);
  const auto big = FileEntryFor("big.bin", Pattern(5 << 20, 'b'), kFileTime);
  ASSERT_TRUE(client->Send(protocol::MsgType::MsgManifest,
                           protocol::ManifestMessage{{big}, {"new_dir"}, big.size}));

  const auto frame = client->ReadFrame();
  ASSERT_TRUE(frame.has_value()) << frame.error().Text();
  ASSERT_EQ(frame->type, static_cast<std::uint8_t>(protocol::MsgType::MsgError));
  protocol::ErrorMessage refusal;
  ASSERT_TRUE(protocol::DecodeJSON(frame->payload, refusal).has_value());
  EXPECT_THAT(refusal.message,
              MatchesRegex("not enough free space on the host for this sync: needs 5\\.0 MiB, "
                           "(2\\.9|3\\.0) MiB available in .*"));
  EXPECT_THAT(refusal.message, EndsWith(" available in " + target_.string()));
  EXPECT_FALSE(client->ReadFrame().has_value()) << "the host did not end the session";
  EXPECT_THAT(EntriesOf(target_), ElementsAre("unlisted.txt"));
  EXPECT_EQ(SavedLastSync(), "");
}

TEST_F(DiskFaults, AReadOnlyDestinationFailsEveryFileAndTheSessionStillEnds) {
  auto& filesystem = MountSmallDestination(2 << 20);
  free_space_reserve_mib_ = 1;
  std::ofstream(target_ / "kept.txt", std::ios::binary) << "kept";
  std::ofstream(target_ / "left.txt.velmor.tmp", std::ios::binary) << "half";
  ASSERT_TRUE(filesystem.RemountReadOnly().has_value());
  StartHost();
  const auto top = FileEntryFor("top.txt", "top", kFileTime);
  const auto deep = FileEntryFor("new/dir/deep.txt", "deep", kFileTime);
  const auto kept = FileEntryFor("kept.txt", "kept, changed", kFileTime);
  auto client = BeginSession({{top, deep, kept}, {"made"}, 0});
  EXPECT_THAT(plan_.dirs_to_create, ElementsAre("made"));

  const struct {
    const protocol::FileEntry& entry;
    std::string content;
    const char* error_start;
  } files[] = {
      {top, "top", "could not create temp file: "},
      {deep, "deep", "could not create parent directory: "},
      {kept, "kept, changed", "could not create temp file: "},
  };
  for (const auto& file : files) {
    const auto ack = Transfer(client, file.entry, file.content);
    EXPECT_FALSE(ack.success) << file.entry.rel_path;
    EXPECT_THAT(ack.error, AllOf(StartsWith(file.error_start), EndsWith("Read-only file system")));
  }
  const auto summary = Finish(client);
  EXPECT_TRUE(summary.success);
  EXPECT_EQ(summary.files_created, 0);
  EXPECT_THAT(EntriesOf(target_), ElementsAre("kept.txt", "left.txt.velmor.tmp"));
  EXPECT_EQ(ReadWholeFile(target_ / "kept.txt"), "kept");
}

// The session keeps the directory it admitted the client to: once that is gone, files fail
// instead of landing in a new directory made at the old path. The next session makes it again.
TEST_F(DiskFaults, ADestinationRemovedMidSessionFailsTheRestAndTheNextSessionMakesItAgain) {
  StartHost();
  const auto first = FileEntryFor("first.txt", "first", kFileTime);
  const auto second = FileEntryFor("sub/second.txt", "second", kFileTime);
  auto client = BeginSession({{first, second}, {}, 11});
  EXPECT_TRUE(Transfer(client, first, "first").success);
  fs::remove_all(target_);

  const auto ack = Transfer(client, second, "second");
  EXPECT_FALSE(ack.success);
  EXPECT_THAT(ack.error, AllOf(StartsWith("could not create parent directory: "),
                               EndsWith("No such file or directory")));
  EXPECT_EQ(Finish(client).files_created, 1);
  EXPECT_FALSE(fs::exists(target_));

  SyncOneFile("sub/second.txt", "second");
  EXPECT_THAT(EntriesOf(target_), ElementsAre("sub"));
}

}  // namespace
}  // namespace velmora::testing
