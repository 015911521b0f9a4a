// What a user sees of the running host from a terminal: `velmora-folders status` while a
// session runs and when no host does, and `velmora-folders history` after sessions that
// succeeded, were cut off and were refused.
#include <sys/inotify.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/sync_fixture.h"
#include "support/directory_watch.h"
#include "support/vanishing_client.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using protocol::MsgType;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr auto kSafetyNet = std::chrono::seconds(30);

class VisibilityTest : public SyncFixture {
 protected:
  ProgramRun Folders(std::vector<std::string> args) {
    args.insert(args.begin(), {"-config", (dir_.Path() / "host-config.json").string()});
    return RunToEnd(VELMORA_FOLDERS_BINARY, args, dir_.Path());
  }

  // Runs `args` again each time the host replaces `file`, until the output satisfies `done`;
  // the last output.
  ProgramRun FoldersUntil(const std::vector<std::string>& args, std::string_view file,
                          std::uint32_t event, const std::function<bool(const ProgramRun&)>& done) {
    auto watch = DirectoryWatch::Start(dir_.Path(), event);
    EXPECT_TRUE(watch.has_value());
    const auto give_up = std::chrono::steady_clock::now() + kSafetyNet;
    for (;;) {
      ProgramRun run = Folders(args);
      if (done(run) || std::chrono::steady_clock::now() > give_up) return run;
      if (!watch->WaitFor(file, std::chrono::seconds(5))) continue;
    }
  }

  // The history as --json gives it, once it holds `count` records.
  std::vector<nlohmann::json> HistoryOf(std::size_t count, std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"history", "--json"});
    const ProgramRun run =
        FoldersUntil(args, "host-history.jsonl", IN_MODIFY | IN_CREATE, [&](const ProgramRun& r) {
          return std::count(r.out.begin(), r.out.end(), '\n') >= static_cast<long>(count);
        });
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<nlohmann::json> records;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) records.push_back(nlohmann::json::parse(line));
    return records;
  }
};

TEST_F(VisibilityTest, StatusSaysWhenNoHostRuns) {
  const ProgramRun never = Folders({"status"});
  EXPECT_EQ(never.status, 1);
  EXPECT_THAT(never.err, HasSubstr("The host is not running"));
  EXPECT_EQ(never.out, "");

  StartHost();
  const ProgramRun running = Folders({"status"});
  EXPECT_EQ(running.status, 0) << running.err;
  EXPECT_THAT(running.out, HasSubstr("running since"));
  EXPECT_THAT(running.out, HasSubstr("Port:                 18420"));
  EXPECT_THAT(running.out, HasSubstr("Session:              none"));

  // A host that stops in order takes its file away; one that is killed leaves it, but without
  // the host's lock it is not believed.
  ASSERT_TRUE(host_->SendSignal(SIGTERM).has_value());
  ASSERT_TRUE(host_->WaitExit().has_value());
  EXPECT_FALSE(fs::exists(dir_.Path() / "host-status.json"));
  EXPECT_EQ(Folders({"status"}).status, 1);

  StartHost();
  ASSERT_TRUE(host_->SendSignal(SIGKILL).has_value());
  ASSERT_TRUE(host_->WaitExit().has_value());
  EXPECT_TRUE(fs::exists(dir_.Path() / "host-status.json"));
  const ProgramRun killed = Folders({"status"});
  EXPECT_EQ(killed.status, 1);
  EXPECT_THAT(killed.err, HasSubstr("The host is not running"));
}

// A client sends half of a file and waits: the status shows the session and how far it got, and
// once the session is over, no session.
TEST_F(VisibilityTest, StatusShowsARunningSessionsProgress) {
  StartHost();
  const std::string content(4 * 1000 * 1000, 'v');
  const auto entry = FileEntryFor("videos/clip.bin", content, kFileTime);
  auto client = BeginSession({{entry}, {"videos"}, entry.size});
  ASSERT_TRUE(client.Send(MsgType::MsgFileHeader, entry).has_value());
  const std::string_view half = std::string_view(content).substr(0, content.size() / 2);
  ASSERT_TRUE(client.Connection().Write(std::as_bytes(std::span(half))).has_value());

  const ProgramRun during =
      FoldersUntil({"status"}, "host-status.json", IN_MOVED_TO, [](const ProgramRun& run) {
        return run.out.find("Syncing 50 %") != std::string::npos;
      });
  EXPECT_EQ(during.status, 0) << during.err;
  EXPECT_THAT(during.out, HasSubstr("Session:              \"Faults\" from laptop (Direct)"));
  EXPECT_THAT(during.out, HasSubstr("Syncing 50 % \u00b7 2.0 of 4.0 MB, 0 of 1 files"));
  EXPECT_THAT(during.out, HasSubstr("Current file:       videos/clip.bin"));

  const std::string_view rest = std::string_view(content).substr(content.size() / 2);
  ASSERT_TRUE(client.Connection().Write(std::as_bytes(std::span(rest))).has_value());
  EXPECT_TRUE(client.Read<protocol::FileAckMessage>(MsgType::MsgFileAck).value().success);
  EXPECT_TRUE(Finish(client).success);
  const ProgramRun after =
      FoldersUntil({"status"}, "host-status.json", IN_MOVED_TO, [](const ProgramRun& run) {
        return run.out.find("Session:              none") != std::string::npos;
      });
  EXPECT_THAT(after.out, HasSubstr("Session:              none"));
}

// One record per attempt, in order: a sync, a session cut off inside a file, a wrong password,
// and a client turned away while another session runs. No password or proof is in the file.
TEST_F(VisibilityTest, HistoryRecordsEveryAttempt) {
  StartHost();
  SyncOneFile("done.txt", "all of it");

  {
    // The client's machine goes away in the middle of a file: its connection is reset.
    const std::string content(100'000, 'c');
    const auto entry = FileEntryFor("cut.bin", content, kFileTime);
    auto vanishing = VanishingClient::Connect(kTestPort);
    ASSERT_TRUE(vanishing.has_value());
    TestClient& client = vanishing->Client();
    ASSERT_TRUE(client.Authenticate(MakeHello(kSyncKey, kSyncPassword, "laptop")).has_value());
    ASSERT_TRUE(client.Send(MsgType::MsgManifest, protocol::ManifestMessage{{entry}, {}, entry.size}));
    ASSERT_TRUE(client.Read<protocol::SyncPlanResponse>(MsgType::MsgSyncPlan).has_value());
    ASSERT_TRUE(client.Send(MsgType::MsgFileHeader, entry).has_value());
    ASSERT_TRUE(client.Connection().Write(std::as_bytes(std::span(content.data(), 1000))));
    vanishing->Reset();
  }
  ASSERT_EQ(HistoryOf(2).size(), 2U);

  const auto wrong = MakeHello(kSyncKey, "not the password", "intruder");
  {
    auto client = TestClient::Connect(kTestPort);
    ASSERT_TRUE(client.has_value());
    const auto reply = client->Authenticate(wrong);
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(reply->success);
  }
  ASSERT_EQ(HistoryOf(3).size(), 3U);

  {
    auto running = BeginSession({});
    auto turned_away = TestClient::ConnectFrom("127.0.0.2", kTestPort);
    ASSERT_TRUE(turned_away.has_value());
    const auto busy = turned_away->ReadFrame();
    ASSERT_TRUE(busy.has_value());
    EXPECT_EQ(busy->type, static_cast<std::uint8_t>(MsgType::MsgError));
    ASSERT_EQ(HistoryOf(4).size(), 4U);
    EXPECT_TRUE(Finish(running).success);
  }

  const auto records = HistoryOf(5);
  ASSERT_EQ(records.size(), 5U);
  const struct {
    const char* outcome;
    const char* reason;
    const char* client;
  } expected[] = {
      {"summary sent", "", "laptop"},
      {"ended early", "", "laptop"},
      {"refused", "wrong password proof", "intruder"},
      {"refused", "busy", ""},
      {"summary sent", "", "laptop"},
  };
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].value("outcome", ""), expected[i].outcome);
    if (std::string_view(expected[i].outcome) != "ended early") {
      EXPECT_EQ(records[i].value("reason", ""), expected[i].reason);
    } else {
      EXPECT_NE(records[i].value("reason", ""), "");
    }
    EXPECT_EQ(records[i].value("client_name", ""), expected[i].client);
  }
  EXPECT_EQ(records[0].value("folder_name", ""), "Faults");
  EXPECT_EQ(records[0].value("files_received", 0), 1);
  EXPECT_EQ(records[0].value("bytes", 0), 9);
  EXPECT_EQ(records[2].value("folder_key", ""), kSyncKey);
  EXPECT_EQ(records[3].value("remote_address", "").rfind("127.0.0.2:", 0), 0U);

  const std::string file = ReadWholeFile(dir_.Path() / "host-history.jsonl");
  EXPECT_THAT(file, Not(HasSubstr(kSyncPassword)));
  EXPECT_THAT(file, Not(HasSubstr("not the password")));
  EXPECT_THAT(file, Not(HasSubstr(wrong.auth_proof)));

  // The table a person reads, and the newest of one folder.
  const ProgramRun table = Folders({"history"});
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_THAT(table.out, HasSubstr("refused: wrong password proof"));
  EXPECT_THAT(table.out, HasSubstr("refused: busy"));
  EXPECT_THAT(table.out, HasSubstr("1 received, 0 deleted"));
  const auto newest = HistoryOf(1, {kSyncKey, "--limit", "1"});
  ASSERT_EQ(newest.size(), 1U);
  EXPECT_EQ(newest[0].value("outcome", ""), "summary sent");
}

}  // namespace
}  // namespace velmora::testing
