// Sessions on several folders at once, against the real host with max_sessions above 1: two
// clients on two folders both finish with the right trees, lines and stamps; a folder in use, a
// destination inside or around one in use, and a host with every slot taken each get the busy
// reply; a client cut off in the middle disturbs nobody else; and the host gives back the
// threads and descriptors the sessions took.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/sync_fixture.h"
#include "protocol/codec.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using protocol::MsgType;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

constexpr const char* kKeyA = "VMK-AAAA-0000-0000-0001";
constexpr const char* kKeyB = "VMK-BBBB-0000-0000-0002";
constexpr const char* kKeyC = "VMK-CCCC-0000-0000-0003";
constexpr const char* kKeyInner = "VMK-1111-0000-0000-0004";
constexpr const char* kPassword = "correct horse";

// More than one transfer buffer, so that its content goes through the session's writer thread.
const std::string kLarge(3 * 1024 * 1024 + 5, 'L');

// Folders a, b and c side by side, and one whose destination lies inside a's.
class ConcurrentSessions : public SyncFixture {
 protected:
  void StartHostWith(std::int64_t max_sessions) {
    auto config = nlohmann::json::parse(HostConfigJSON({{"A", kKeyA, kPassword, Target("a")},
                                                         {"B", kKeyB, kPassword, Target("b")},
                                                         {"C", kKeyC, kPassword, Target("c")},
                                                         {"Inner", kKeyInner, kPassword,
                                                          Target("a") + "/inner"}}));
    config["max_sessions"] = max_sessions;
    auto host = StartHeadlessHost(dir_, config.dump());
    ASSERT_TRUE(host.has_value()) << host.error().Text();
    host_.emplace(std::move(*host));
  }

  std::string Target(const std::string& name) const { return (dir_.Path() / name).string(); }

  static TestClient Connect() {
    auto client = TestClient::ConnectFrom("127.0.0.1", kTestPort);
    if (!client) {
      ADD_FAILURE() << client.error().Text();
      std::abort();
    }
    return std::move(*client);
  }

  // A client of the folder `key` admitted by the first hello, or, with `patience`, by one of
  // the hellos sent while the host answers busy (it learns of a change, or of a session's end
  // after a reset, in its own time).
  static TestClient Admit(const char* key,
                          std::chrono::seconds patience = std::chrono::seconds(0)) {
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
      TestClient client = Connect();
      EXPECT_TRUE(client.SendHello(MakeHello(key, kPassword, key)));
      const auto frame = client.ReadFrame();
      EXPECT_TRUE(frame.has_value()) << frame.error().Text();
      if (!frame) std::abort();
      if (frame->type == static_cast<std::uint8_t>(MsgType::MsgAuthResponse)) {
        protocol::AuthResponseMessage welcome;
        EXPECT_TRUE(protocol::DecodeJSON(frame->payload, welcome).has_value());
        EXPECT_TRUE(welcome.success) << welcome.error_message;
        return client;
      }
      if (std::chrono::steady_clock::now() >= until) {
        ADD_FAILURE() << key << " was not admitted";
        return client;
      }
    }
  }

  // An admitted client of the folder `key` that has sent a manifest of `files`.
  static TestClient Begin(const char* key, const std::vector<protocol::FileEntry>& files,
                          std::chrono::seconds patience = std::chrono::seconds(0)) {
    TestClient client = Admit(key, patience);
    std::int64_t total = 0;
    for (const auto& file : files) total += file.size;
    EXPECT_TRUE(client.Send(MsgType::MsgManifest, protocol::ManifestMessage{files, {}, total}));
    const auto plan = client.Read<protocol::SyncPlanResponse>(MsgType::MsgSyncPlan);
    EXPECT_TRUE(plan.has_value()) << plan.error().Text();
    return client;
  }

  // The busy reply, then the end of the connection.
  static void ExpectBusy(TestClient& client) {
    const auto frame = client.ReadFrame();
    ASSERT_TRUE(frame.has_value()) << frame.error().Text();
    ASSERT_EQ(frame->type, static_cast<std::uint8_t>(MsgType::MsgError));
    protocol::ErrorMessage busy;
    ASSERT_TRUE(protocol::DecodeJSON(frame->payload, busy).has_value());
    EXPECT_EQ(busy.message, "Host is busy: another sync session is in progress");
    EXPECT_FALSE(client.ReadFrame().has_value());
  }

  // A client of `key` whose hello is answered with the busy reply.
  static void ExpectBusyOnceNamed(const char* key) {
    SCOPED_TRACE(key);
    TestClient client = Connect();
    ASSERT_TRUE(client.SendHello(MakeHello(key, kPassword, "newcomer")));
    ExpectBusy(client);
  }

  std::string SavedLastSync(const char* key) const {
    const auto saved = nlohmann::json::parse(ReadWholeFile(dir_.Path() / "host-config.json"));
    for (const auto& folder : saved["folders"]) {
      if (folder["sync_key"] == key) return folder.value("last_sync", "");
    }
    return "";
  }
};

TEST_F(ConcurrentSessions, TwoFoldersSyncAtOnceWhileEveryConflictIsBusy) {
  StartHostWith(3);
  // A first session makes what the host makes once (its lazily made parts) before the baseline.
  {
    const auto warm = FileEntryFor("warm.txt", "warm", kFileTime);
    auto client = Begin(kKeyC, {warm});
    EXPECT_TRUE(Transfer(client, warm, "warm").success);
    EXPECT_TRUE(Finish(client).success);
    ASSERT_TRUE(host_->ReadLine());
  }
  const auto base = ReadProcessStats(host_->Pid());
  ASSERT_TRUE(base.has_value()) << base.error().Text();

  const auto small_a = FileEntryFor("docs/a.txt", "alpha", kFileTime);
  const auto large_a = FileEntryFor("large-a.bin", kLarge, kFileTime);
  const auto small_b = FileEntryFor("b.txt", "beta", kFileTime);
  const auto large_b = FileEntryFor("deep/large-b.bin", kLarge, kFileTime);
  TestClient a = Begin(kKeyA, {small_a, large_a});
  TestClient b = Begin(kKeyB, {small_b, large_b});
  // The two sessions' files arrive in turns.
  EXPECT_TRUE(Transfer(a, small_a, "alpha").success);
  EXPECT_TRUE(Transfer(b, large_b, kLarge).success);

  // A slot is free, but the folder is not: the same folder, and one inside it, are busy.
  ExpectBusyOnceNamed(kKeyA);
  ExpectBusyOnceNamed(kKeyInner);
  // The third slot goes to folder c; then a fourth client is refused before its hello.
  const auto small_c = FileEntryFor("c.txt", "gamma", kFileTime);
  TestClient c = Begin(kKeyC, {small_c});
  {
    TestClient fourth = Connect();
    ExpectBusy(fourth);
  }

  EXPECT_TRUE(Transfer(a, large_a, kLarge).success);
  EXPECT_TRUE(Transfer(c, small_c, "gamma").success);
  EXPECT_TRUE(Transfer(b, small_b, "beta").success);
  EXPECT_TRUE(Finish(b).success);
  EXPECT_TRUE(Finish(a).success);
  EXPECT_TRUE(Finish(c).success);

  EXPECT_EQ(ReadWholeFile(dir_.Path() / "a/docs/a.txt"), "alpha");
  EXPECT_EQ(ReadWholeFile(dir_.Path() / "a/large-a.bin"), kLarge);
  EXPECT_EQ(ReadWholeFile(dir_.Path() / "b/b.txt"), "beta");
  EXPECT_EQ(ReadWholeFile(dir_.Path() / "b/deep/large-b.bin"), kLarge);
  EXPECT_EQ(ReadWholeFile(dir_.Path() / "c/c.txt"), "gamma");
  EXPECT_EQ(EntriesOf(dir_.Path() / "a"), (std::vector<std::string>{"docs", "large-a.bin"}));
  EXPECT_FALSE(fs::exists(dir_.Path() / "a/inner"));
  // One whole line per session, and every folder's stamp saved.
  std::vector<std::string> lines;
  for (int i = 0; i < 3; ++i) {
    const auto line = host_->ReadLine();
    ASSERT_TRUE(line) << host_->StderrText();
    lines.push_back(line->substr(line->find(']') + 2, 29));
  }
  EXPECT_THAT(lines, UnorderedElementsAre("[Success] Sync for folder \"A\"",
                                          "[Success] Sync for folder \"B\"",
                                          "[Success] Sync for folder \"C\""));
  for (const char* key : {kKeyA, kKeyB, kKeyC}) {
    EXPECT_THAT(SavedLastSync(key), ::testing::MatchesRegex("20[0-9-]+ [0-9:]+")) << key;
  }

  const auto after = SettleTo(*base);
  EXPECT_LE(after.descriptors, base->descriptors);
  EXPECT_LE(after.threads, base->threads);
}

TEST_F(ConcurrentSessions, AClientCutOffMidFileDisturbsNoOtherSession) {
  StartHostWith(2);
  const auto large_a = FileEntryFor("large-a.bin", kLarge, kFileTime);
  const auto large_b = FileEntryFor("large-b.bin", kLarge, kFileTime);
  TestClient a = Begin(kKeyA, {large_a});
  TestClient b = Begin(kKeyB, {large_b});
  // a sends its header and half its content, then vanishes.
  ASSERT_TRUE(a.SendFile(large_a, std::string_view(kLarge).substr(0, kLarge.size() / 2)));
  a.Close();

  EXPECT_TRUE(Transfer(b, large_b, kLarge).success);
  EXPECT_TRUE(Finish(b).success);
  EXPECT_EQ(ReadWholeFile(dir_.Path() / "b/large-b.bin"), kLarge);
  EXPECT_FALSE(fs::exists(dir_.Path() / "a/large-a.bin"));

  // The cut session gave its folder back: a's next client runs.
  const auto small = FileEntryFor("again.txt", "again", kFileTime);
  TestClient again = Begin(kKeyA, {small}, std::chrono::seconds(10));
  EXPECT_TRUE(Transfer(again, small, "again").success);
  EXPECT_TRUE(Finish(again).success);
  EXPECT_EQ(ReadWholeFile(dir_.Path() / "a/again.txt"), "again");
}

// The setting is read for each connection: raised in the file while the host runs, it lets the
// next client in without a restart.
TEST_F(ConcurrentSessions, ARaisedLimitCountsForTheNextConnection) {
  StartHostWith(1);
  const auto small = FileEntryFor("a.txt", "alpha", kFileTime);
  TestClient a = Begin(kKeyA, {small});
  {
    TestClient second = Connect();
    ExpectBusy(second);
  }
  auto config = nlohmann::json::parse(ReadWholeFile(dir_.Path() / "host-config.json"));
  config["max_sessions"] = 2;
  const fs::path edited = dir_.Path() / "host-config.json.new";
  std::ofstream(edited) << config.dump();
  fs::rename(edited, dir_.Path() / "host-config.json");

  // The host takes the file up from its watcher; until then the newcomer is still busy.
  const auto small_b = FileEntryFor("b.txt", "beta", kFileTime);
  TestClient b = Begin(kKeyB, {small_b}, std::chrono::seconds(10));
  EXPECT_TRUE(Transfer(b, small_b, "beta").success);
  EXPECT_TRUE(Finish(b).success);
  EXPECT_TRUE(Transfer(a, small, "alpha").success);
  EXPECT_TRUE(Finish(a).success);
}

}  // namespace
}  // namespace velmora::testing
