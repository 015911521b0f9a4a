// Whole sync sessions against the running host binary: the plan, deletions, file reception
// with its refusals, the summary, the saved last-sync time and the console line.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/host_config_json.h"
#include "protocol/codec.h"
#include "support/host_process.h"
#include "support/test_client.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using protocol::FileAckMessage;
using protocol::FileEntry;
using protocol::ManifestMessage;
using protocol::MsgType;
using protocol::SummaryMessage;
using protocol::SyncPlanResponse;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

// StartHost writes this key and password into the folder's configuration and begin presents them
// in the hello, so both sides take them from here.
constexpr const char* kKey = "VMK-9A8B-7C6D-5E4F-3021";
constexpr const char* kPassword = "sesame";
// Modification times are nanoseconds since the epoch on both sides, so a whole-second offset is a
// multiple of this.
constexpr std::int64_t kSecond = 1'000'000'000;
// A fixed modification time, well in the past, for files on both sides.
constexpr std::int64_t kBaseTime = 1'700'000'000 * kSecond;

// A file that cannot be opened reads as "", the same as an empty one. Where an empty file is
// expected, ModTimeNs tells the two apart.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives -1 when stat fails, a value that no entry in these tests carries as its time.
std::int64_t ModTimeNs(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  // Keeps the full resolution: 1'700'000'000 s and 123 ns give kBaseTime + 123.
  return st.st_mtim.tv_sec * kSecond + st.st_mtim.tv_nsec;
}

// Gives each test its own directory, configuration and host. A test starts the host, calls begin
// for a session, then Transfer for each file and Finish at the end; what the host printed and
// saved is checked after that. Members are destroyed in reverse order, so host_ goes before dir_,
// whose files it works on.
class HostSync : public ::testing::Test {
 protected:
  // Forms the path and creates nothing, so a test that neither calls PutLocal nor makes the
  // directory itself starts the host without a destination.
  void SetUp() override { target_ = dir_.Path() / "mirror"; }

  void StartHost(bool allow_delete = true) {
    // The quotes in the folder's name are deliberate input: the console line has to show them
    // escaped, which ACompleteSyncIsMirroredRecordedAndNotRepeated checks.
    auto config = nlohmann::json::parse(
        HostConfigJSON({{"Work \"Docs\"", kKey, kPassword, target_.string()}}));
    config["allow_delete"] = allow_delete;
    auto host = StartHeadlessHost(dir_, config.dump());
    ASSERT_TRUE(host.has_value()) << host.error().Text();
    host_.emplace(std::move(*host));
  }

  // A file in the destination with `content` and modification time `mod_time_ns`.
  void PutLocal(const std::string& rel, std::string_view content,
                std::int64_t mod_time_ns = kBaseTime) {
    const fs::path path = target_ / rel;
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of this statement. The time has to be set
    // after that, because a later write would move it to the present.
    std::ofstream(path, std::ios::binary) << content;
    // kBaseTime splits into 1'700'000'000 s and 0 ns. The time must not be negative: the remainder
    // would be negative too, and utimensat refuses such a nanosecond part.
    const timespec t{.tv_sec = mod_time_ns / kSecond, .tv_nsec = mod_time_ns % kSecond};
    // The first element is the access time, the second the modification time; both are set alike.
    const timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  // An admitted client that has sent `manifest` and read the plan into `plan_`.
  TestClient begin(const ManifestMessage& manifest) {
    auto client = TestClient::Connect(kTestPort);
    if (!client) {
      ADD_FAILURE() << client.error().Text();
      // ASSERT macros cannot be used in a function that returns a value, and without a connection
      // there is no client to return, so the whole test program stops here.
      std::abort();
    }
    const auto welcome = client->Authenticate(MakeHello(kKey, kPassword, "laptop"));
    EXPECT_TRUE(welcome.has_value() && welcome->success);
    EXPECT_TRUE(client->Send(MsgType::MsgManifest, manifest).has_value());
    auto plan = client->Read<SyncPlanResponse>(MsgType::MsgSyncPlan);
    // The text after << is evaluated only when the check fails, so error() is not asked of a plan
    // that arrived.
    EXPECT_TRUE(plan.has_value()) << plan.error().Text();
    // Overwritten in every session. A failed read leaves an empty plan, so a second session is
    // never judged by the first one's plan.
    plan_ = plan.value_or(SyncPlanResponse{});
    return std::move(*client);
  }

  // Works in lock step: the acknowledgement is read before the caller can send the next file. A
  // refusal is returned for the test to judge; only a failed send or read counts as a failure
  // here. Header and content come separately, so a test can send bytes that do not match the
  // announced digest.
  static FileAckMessage Transfer(TestClient& client, const FileEntry& header,
                                 std::string_view content) {
    EXPECT_TRUE(client.SendFile(header, content).has_value());
    auto ack = client.Read<FileAckMessage>(MsgType::MsgFileAck);
    EXPECT_TRUE(ack.has_value()) << ack.error().Text();
    return ack.value_or(FileAckMessage{});
  }

  // Returns once the summary is read, without waiting for the host to close. Tests that expect a
  // saved time therefore call ConsoleLine before SavedLastSync, which relies on the record being
  // on disk when the line is printed.
  static SummaryMessage Finish(TestClient& client) {
    EXPECT_TRUE(client.SendTransferDone().has_value());
    auto summary = client.Read<SummaryMessage>(MsgType::MsgSummary);
    EXPECT_TRUE(summary.has_value()) << summary.error().Text();
    return summary.value_or(SummaryMessage{});
  }

  // The line the host printed for the next completed session.
  std::string ConsoleLine() {
    // Takes one line per call, in the order printed. In a test with two sessions the first line
    // has to be taken before the second can be checked.
    auto line = host_->ReadLine();
    EXPECT_TRUE(line.has_value()) << "no console line";
    return line.value_or("");
  }

  // Reads the configuration file itself, not the host's memory. A folder without a last_sync gives
  // "", which stands for never recorded.
  std::string SavedLastSync() const {
    const auto saved = nlohmann::json::parse(ReadFile(dir_.Path() / "host-config.json"));
    return saved["folders"][0].value("last_sync", "");
  }

  TempDir dir_;
  fs::path target_;
  std::optional<HostProcess> host_;
  SyncPlanResponse plan_;
};

// One manifest with a file for each rule; the plan must download exactly the marked ones.
TEST_F(HostSync, ThePlanFollowsSizeTimeAndDigest) {
  // Says how the digest in the manifest relates to the client's own content "local", not to the
  // file on the host. With `same`, the local file may still hold something else.
  enum class Digest { same, other, empty, upper_case };
  // The rules apply in order. A missing file or another size (20 bytes against 5) means a
  // download. With equal sizes, a difference of 2 s passes as unchanged without a look at the
  // digest, which is why "other" is left alone. At 3 s, earlier or later, the digest decides: an
  // equal one means up to date, an empty or different one means a download.
  struct Rule {
    const char* path;
    std::optional<std::string> local;  // nothing: no local file
    std::int64_t client_time;
    Digest digest;
    bool download;
  };
  // Every client file holds "local" (5 bytes); "other" has the same size.
  const std::vector<Rule> rules = {
      {"missing.txt", std::nullopt, kBaseTime, Digest::same, true},
      {"size-differs.txt", "longer local content", kBaseTime, Digest::same, true},
      {"two-seconds-other-content.txt", "other", kBaseTime + 2 * kSecond, Digest::same, false},
      {"three-seconds-same-digest.txt", "local", kBaseTime - 3 * kSecond, Digest::same, false},
      {"three-seconds-empty-digest.txt", "local", kBaseTime + 3 * kSecond, Digest::empty, true},
      {"three-seconds-other-digest.txt", "local", kBaseTime + 3 * kSecond, Digest::other, true},
      {"three-seconds-upper-case-digest.txt", "local", kBaseTime + 3 * kSecond, Digest::upper_case,
       true},
  };
  ManifestMessage manifest;
  std::vector<std::string> downloads;
  for (const auto& rule : rules) {
    // Local files all get kBaseTime, so client_time alone sets the distance between the two sides.
    if (rule.local) PutLocal(rule.path, *rule.local);
    auto entry = FileEntryFor(rule.path, "local", rule.client_time);
    switch (rule.digest) {
      case Digest::same:
        break;
      case Digest::other:
        // Only the digest of "other" is wanted, so the path and time given here do not matter.
        entry.hash = FileEntryFor("", "other", 0).hash;
        break;
      case Digest::empty:
        entry.hash.clear();
        break;
      case Digest::upper_case:
        // Digits stay as they are and letters change. The digest still has the same value as a
        // number, so the expected download shows that the comparison respects case.
        for (auto& c : entry.hash) c = static_cast<char>(std::toupper(c));
        break;
    }
    manifest.files.push_back(entry);
    if (rule.download) downloads.emplace_back(rule.path);
  }
  StartHost();
  auto client = begin(manifest);
  EXPECT_THAT(plan_.files_to_download, UnorderedElementsAreArray(downloads));
  // Seven rules less five downloads leave 2 files up to date.
  EXPECT_EQ(plan_.up_to_date_count, static_cast<std::int64_t>(rules.size() - downloads.size()));
  // None of the five planned files is sent, yet the session finishes and the summary repeats the
  // plan's count.
  EXPECT_EQ(Finish(client).files_up_to_date, plan_.up_to_date_count);
}

// The parameter is the allow_delete setting; both runs start from the same files and send the same
// manifest.
class Deletion : public HostSync, public ::testing::WithParamInterface<bool> {};

TEST_P(Deletion, RemovesWhatTheClientLacksOnlyWhenAllowed) {
  const bool allowed = GetParam();
  PutLocal("keep.txt", "keep");
  PutLocal("old.txt", "old");
  PutLocal("gone/deep/er/x.txt", "x");
  PutLocal("kept/dir/y.txt", "y");
  StartHost(allowed);
  const auto keep = FileEntryFor("keep.txt", "keep", kBaseTime);
  const auto y = FileEntryFor("kept/dir/y.txt", "y", kBaseTime);
  // The 5 is the total size, 4 bytes of "keep" and 1 of "y". Both "kept" and "kept/dir" are
  // listed, as the client has them, so neither may turn up among the deletions.
  auto client = begin({{keep, y}, {"kept", "kept/dir"}, 5});
  const auto summary = Finish(client);
  if (allowed) {
    EXPECT_THAT(plan_.files_to_delete, UnorderedElementsAre("old.txt", "gone/deep/er/x.txt"));
    // The order matters here, unlike for the files: the deepest directory comes first, so each one
    // is empty by the time it is removed.
    EXPECT_THAT(plan_.dirs_to_delete, ElementsAre("gone/deep/er", "gone/deep", "gone"));
    EXPECT_EQ(summary.files_deleted, 2);
    EXPECT_EQ(summary.dirs_deleted, 3);
    EXPECT_FALSE(fs::exists(target_ / "old.txt"));
    EXPECT_FALSE(fs::exists(target_ / "gone"));
  } else {
    // Without permission the plan itself stays empty, so the client is not told of deletions that
    // will not happen.
    EXPECT_THAT(plan_.files_to_delete, IsEmpty());
    EXPECT_THAT(plan_.dirs_to_delete, IsEmpty());
    EXPECT_EQ(summary.files_deleted, 0);
    EXPECT_EQ(summary.dirs_deleted, 0);
    EXPECT_TRUE(fs::exists(target_ / "old.txt"));
    EXPECT_TRUE(fs::exists(target_ / "gone/deep/er/x.txt"));
  }
  EXPECT_EQ(ReadFile(target_ / "keep.txt"), "keep");
  EXPECT_EQ(ReadFile(target_ / "kept/dir/y.txt"), "y");
}

INSTANTIATE_TEST_SUITE_P(AllowDelete, Deletion, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Allowed" : "NotAllowed"; });

// Removing leftovers is housekeeping: it happens with allow_delete off and is not listed in the
// plan.
TEST_F(HostSync, TemporaryLeftoversAreRemovedEvenWithoutDeletion) {
  // Placed once the host runs, so that the session's walk removes them, not the start.
  StartHost(false);
  PutLocal("a.txt.velmor.tmp", "half a file");
  PutLocal("sub/b.bin.velmor.tmp", "half another");
  // begin returns after the plan has arrived, so the checks before Finish show that the walk comes
  // before the plan is sent.
  auto client = begin({});
  EXPECT_THAT(plan_.files_to_delete, IsEmpty());
  EXPECT_FALSE(fs::exists(target_ / "a.txt.velmor.tmp"));
  EXPECT_FALSE(fs::exists(target_ / "sub/b.bin.velmor.tmp"));
  // The client has no "sub" either, but an ordinary directory stays when deletion is off.
  EXPECT_TRUE(fs::is_directory(target_ / "sub"));
  Finish(client);
}

// Linux allows names of 255 bytes; the temporary suffix fits beside 244 of them and no more.
// Every such name is mirrored, nothing is left beside it, and the next session finds it.
TEST_F(HostSync, NamesOfUpTo255BytesAreMirrored) {
  ManifestMessage manifest;
  std::vector<std::string> names;
  // The suffix ".velmor.tmp" has 11 bytes: 244 + 11 is exactly 255, while 245 + 11 is 256 and
  // needs another temporary name.
  for (const std::size_t length : {244u, 245u, 250u, 255u}) {
    // The letter follows the number of names so far: 244 times 'a', 245 times 'b', 250 times 'c',
    // 255 times 'd'.
    names.push_back(std::string(length, static_cast<char>('a' + names.size())));
    // Each file contains its own name, so content that ends up under another name is noticed.
    manifest.files.push_back(FileEntryFor("deep/" + names.back(), names.back(), kBaseTime));
  }
  manifest.directories = {"deep"};
  StartHost();
  auto client = begin(manifest);
  ASSERT_EQ(plan_.files_to_download.size(), names.size());
  for (const FileEntry& file : manifest.files) {
    // Dropping the 5 characters of "deep/" gives the name back, which is also the content.
    const FileAckMessage ack = Transfer(client, file, file.rel_path.substr(5));
    EXPECT_TRUE(ack.success) << file.rel_path.size() << ": " << ack.error;
  }
  EXPECT_EQ(Finish(client).files_created, 4);
  // Waits until the host has completed the first session before the second one begins on the same
  // folder.
  ConsoleLine();
  std::vector<std::string> on_disk;
  for (const auto& entry : fs::directory_iterator(target_ / "deep")) {
    on_disk.push_back(entry.path().filename().string());
  }
  // The match is exact, so a temporary file left in the directory would fail it.
  EXPECT_THAT(on_disk, UnorderedElementsAreArray(names));
  for (const std::string& name : names) EXPECT_EQ(ReadFile(target_ / "deep" / name), name);

  auto again = begin(manifest);
  EXPECT_EQ(plan_.up_to_date_count, 4);
  Finish(again);
}

// Each refused file's content is still taken off the stream, so the good file after all of
// them arrives whole.
TEST_F(HostSync, UnsafePathsAreRefusedWhileTheStreamStaysInStep) {
  const fs::path outside = dir_.Path() / "outside";
  fs::create_directories(outside);
  fs::create_directories(target_);
  // "link/planted.txt" has no ".." and is not absolute, so its text looks harmless. Only following
  // the link shows that it leads out of the target. The link needs target_ to exist, hence the
  // order of these calls.
  fs::create_directory_symlink(outside, target_ / "link");
  StartHost();
  struct Refused {
    const char* path;
    std::string error;
  };
  // In "a/../../b.txt" the first ".." cancels "a" and the second leaves the target. A backslash
  // counts as a separator too, and the message shows it doubled because the path is quoted with
  // escapes.
  const std::vector<Refused> refused = {
      {"../escape.txt", "unsafe relative path detected: \"../escape.txt\""},
      {"/etc/passwd-copy", "unsafe relative path detected: \"/etc/passwd-copy\""},
      {"a/../../b.txt", "unsafe relative path detected: \"a/../../b.txt\""},
      {"..\\win.txt", "unsafe relative path detected: \"..\\\\win.txt\""},
      {"link/planted.txt", "path escapes target directory: \"link/planted.txt\""},
  };
  // The manifest is empty, so none of these files is in the plan. The host still reads and judges
  // each one that is sent.
  auto client = begin({});
  for (const auto& r : refused) {
    const auto ack =
        Transfer(client, FileEntryFor(r.path, "evil content", kBaseTime), "evil content");
    EXPECT_EQ(ack, (FileAckMessage{r.path, false, r.error}));
  }
  const auto good = FileEntryFor("good.txt", "good", kBaseTime);
  EXPECT_EQ(Transfer(client, good, "good"), (FileAckMessage{"good.txt", true, ""}));
  const auto summary = Finish(client);
  EXPECT_EQ(summary.files_created, 1);
  // The 4 bytes are those of "good"; the five refused files of 12 bytes each are not counted.
  EXPECT_EQ(summary.bytes_transferred, 4);
  EXPECT_EQ(ReadFile(target_ / "good.txt"), "good");
  EXPECT_TRUE(fs::is_empty(outside));
  // From "mirror", "../escape.txt" and "a/../../b.txt" would both land in this parent directory.
  EXPECT_FALSE(fs::exists(dir_.Path() / "escape.txt"));
  EXPECT_FALSE(fs::exists(dir_.Path() / "b.txt"));
}

TEST_F(HostSync, AChecksumMismatchFailsOnlyThatFile) {
  StartHost();
  auto bad = FileEntryFor("bad.txt", "what the client hashed", kBaseTime);
  // As long as the announced content, 22 bytes, so the transfer itself is complete and the digest
  // is the one thing that can fail.
  const std::string sent(bad.size, 'z');
  const auto good = FileEntryFor("good.txt", "fine", kBaseTime);
  auto client = begin({{bad, good}, {}, bad.size + good.size});
  const auto ack = Transfer(client, bad, sent);
  // The message carries both digests: the one announced in the header and the one computed from
  // the bytes received.
  EXPECT_EQ(ack, (FileAckMessage{"bad.txt", false,
                                 "checksum mismatch for bad.txt: expected " + bad.hash + ", got " +
                                     FileEntryFor("", sent, 0).hash}));
  EXPECT_TRUE(Transfer(client, good, "fine").success);
  const auto summary = Finish(client);
  EXPECT_EQ(summary.files_created, 1);
  EXPECT_EQ(summary.bytes_transferred, 4);
  EXPECT_FALSE(fs::exists(target_ / "bad.txt"));
  // The received bytes must not stay behind under the temporary name either.
  EXPECT_FALSE(fs::exists(target_ / "bad.txt.velmor.tmp"));
}

// What stands at a file's name is replaced: a file the owner may not write, an empty directory.
TEST_F(HostSync, ObstaclesAtTheTargetAreReplaced) {
  PutLocal("read-only.txt", "old");
  // Without write permission the file cannot simply be opened and overwritten by an ordinary user;
  // it has to be replaced.
  fs::permissions(target_ / "read-only.txt", fs::perms::owner_read | fs::perms::group_read);
  fs::create_directories(target_ / "was-a-dir");
  StartHost();
  const auto first = FileEntryFor("read-only.txt", "new content", kBaseTime + 60 * kSecond);
  const auto second = FileEntryFor("was-a-dir", "now a file", kBaseTime + 60 * kSecond);
  auto client = begin({{first, second}, {}, first.size + second.size});
  // The first is planned because 11 bytes differ from 3, the second because a directory is no
  // match for a file. The plan keeps the manifest's order.
  EXPECT_THAT(plan_.files_to_download, ElementsAre("read-only.txt", "was-a-dir"));
  EXPECT_TRUE(Transfer(client, first, "new content").success);
  EXPECT_TRUE(Transfer(client, second, "now a file").success);
  // Both count as created, although something stood at each name before.
  EXPECT_EQ(Finish(client).files_created, 2);
  EXPECT_EQ(ReadFile(target_ / "read-only.txt"), "new content");
  EXPECT_EQ(ReadFile(target_ / "was-a-dir"), "now a file");
}

TEST_F(HostSync, ACompleteSyncIsMirroredRecordedAndNotRepeated) {
  StartHost();
  // Each file covers an edge: a time with odd nanoseconds, nested directories with an older time,
  // and a file of no bytes, which still needs its header and acknowledgement.
  const std::vector<std::pair<FileEntry, std::string>> files = {
      {FileEntryFor("top.txt", "top", kBaseTime + 123), "top"},
      {FileEntryFor("docs/2024/report.md", "# report", kBaseTime - 7 * kSecond), "# report"},
      {FileEntryFor("empty.txt", "", kBaseTime), ""},
  };
  // The 11 bytes are 3 + 8 + 0. No file lies in "docs/empty-dir", so it can come into being only
  // through this list.
  ManifestMessage manifest{{}, {"docs", "docs/2024", "docs/empty-dir"}, 11};
  for (const auto& [entry, content] : files) manifest.files.push_back(entry);

  auto client = begin(manifest);
  EXPECT_THAT(plan_.files_to_download, ElementsAre("top.txt", "docs/2024/report.md", "empty.txt"));
  EXPECT_EQ(plan_.total_bytes_need, 11);
  for (const auto& [entry, content] : files) {
    EXPECT_EQ(Transfer(client, entry, content), (FileAckMessage{entry.rel_path, true, ""}));
  }
  const auto summary = Finish(client);
  EXPECT_TRUE(summary.success);
  EXPECT_EQ(summary.files_created, 3);
  EXPECT_EQ(summary.files_updated, 0);
  EXPECT_EQ(summary.bytes_transferred, 11);
  EXPECT_GT(summary.duration_seconds, 0);

  // Time, port and duration vary and are matched by shape; the folder name must appear with a
  // backslash before each inner quote.
  EXPECT_THAT(ConsoleLine(),
              MatchesRegex("\\[[0-9]{2}:[0-9]{2}:[0-9]{2}\\] \\[Success\\] Sync for folder "
                           "\"Work \\\\\"Docs\\\\\"\" completed from 127\\.0\\.0\\.1:[0-9]+ "
                           "\\(Transferred 3 files, [0-9]+\\.[0-9]{2}s\\)"));
  EXPECT_THAT(SavedLastSync(),
              MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
  for (const auto& [entry, content] : files) {
    EXPECT_EQ(ReadFile(target_ / entry.rel_path), content) << entry.rel_path;
    // Compared to the nanosecond. The kept time is also what lets the next session pass these
    // files without a digest.
    EXPECT_EQ(ModTimeNs(target_ / entry.rel_path), entry.mod_time) << entry.rel_path;
  }
  EXPECT_TRUE(fs::is_directory(target_ / "docs/empty-dir"));

  // The first session's line has been taken above, so the next ConsoleLine belongs to this
  // session.
  auto again = begin(manifest);
  EXPECT_THAT(plan_.files_to_download, IsEmpty());
  EXPECT_THAT(plan_.dirs_to_create, IsEmpty());
  EXPECT_EQ(plan_.up_to_date_count, 3);
  const auto second = Finish(again);
  EXPECT_EQ(second.files_created, 0);
  EXPECT_EQ(second.files_up_to_date, 3);
  EXPECT_THAT(ConsoleLine(), HasSubstr("(Transferred 0 files, "));
}

TEST_F(HostSync, AnEmptyManifestCompletesAndIsRecorded) {
  StartHost();
  auto client = begin({});
  // Equal to a default plan: no lists filled and no counts above zero.
  EXPECT_EQ(plan_, SyncPlanResponse{});
  const auto summary = Finish(client);
  EXPECT_EQ(summary.files_created, 0);
  EXPECT_GT(summary.duration_seconds, 0);
  EXPECT_THAT(ConsoleLine(), HasSubstr("(Transferred 0 files, "));
  // A session that moves nothing is still recorded as a sync.
  EXPECT_THAT(SavedLastSync(),
              MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
}

// The client stops sending in the middle of a file: that file fails, and the end of the
// stream then counts as the end of the transfer.
TEST_F(HostSync, AStreamEndingInsideAFileCompletesWithoutIt) {
  StartHost();
  const auto whole = FileEntryFor("whole.txt", "whole", kBaseTime);
  const auto cut = FileEntryFor("cut.txt", "0123456789", kBaseTime);
  auto client = begin({{whole, cut}, {}, 15});
  EXPECT_TRUE(Transfer(client, whole, "whole").success);
  // The header announces 10 bytes and 4 follow. Transfer is not used because the stream has to end
  // before the acknowledgement is read.
  ASSERT_TRUE(client.SendFile(cut, "0123").has_value());
  ASSERT_TRUE(client.EndStream().has_value());
  const auto ack = client.Read<FileAckMessage>(MsgType::MsgFileAck);
  ASSERT_TRUE(ack.has_value()) << ack.error().Text();
  EXPECT_FALSE(ack->success);
  EXPECT_THAT(ack->error, StartsWith("failed during file stream (copied 4/10 bytes): "));
  // Read directly, since Finish would first send a transfer-done message on a stream that has
  // already ended.
  const auto summary = client.Read<SummaryMessage>(MsgType::MsgSummary);
  ASSERT_TRUE(summary.has_value()) << summary.error().Text();
  EXPECT_EQ(summary->files_created, 1);
  EXPECT_THAT(ConsoleLine(), HasSubstr("(Transferred 1 files, "));
  EXPECT_FALSE(SavedLastSync().empty());
  EXPECT_FALSE(fs::exists(target_ / "cut.txt"));
  EXPECT_FALSE(fs::exists(target_ / "cut.txt.velmor.tmp"));
}

// A manifest where a file header belongs ends the session: no summary, no record. The next
// console line must then be the one of the following session.
TEST_F(HostSync, AManifestInsideTheFileLoopEndsTheSessionUnrecorded) {
  StartHost();
  const auto file = FileEntryFor("one.txt", "1", kBaseTime);
  auto client = begin({{file}, {}, 1});
  EXPECT_TRUE(Transfer(client, file, "1").success);
  ASSERT_TRUE(client.Send(MsgType::MsgManifest, ManifestMessage{}).has_value());
  // The failed read also shows that the host has closed, so the record is looked at after the
  // session's end.
  EXPECT_FALSE(client.ReadFrame().has_value()) << "the host must close without a summary";
  EXPECT_EQ(SavedLastSync(), "");

  auto next = begin({});
  Finish(next);
  // "0 files" belongs to this session. Had the broken one printed a line, its one received file
  // would show up here instead.
  EXPECT_THAT(ConsoleLine(), HasSubstr("(Transferred 0 files, "));
  EXPECT_NE(SavedLastSync(), "");
}

}  // namespace
}  // namespace velmora::testing
