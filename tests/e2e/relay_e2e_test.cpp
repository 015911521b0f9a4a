// The host binary behind a TCP relay: one join per folder, retries after a refusal, and whole
// sessions that run through the relay.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/host_config_json.h"
#include "fakes/fake_relay.h"
#include "support/host_process.h"
#include "support/test_client.h"

namespace velmora::testing {
namespace {

using fakes::FakeRelay;
using fakes::RelayAnswer;
using ::testing::UnorderedElementsAre;

// Every test gets its own relay and temporary directory. The relay has to be listening before a
// host starts, since its address is written into the host's config.
class RelayE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = FakeRelay::Start();
    ASSERT_TRUE(started) << started.error().Text();
    relay_ = std::move(*started);
  }

  // Takes the ordinary config for these folders and adds the address of whatever relay_ holds at
  // that moment, so a test that swaps the relay must do so before calling this.
  Result<HostProcess> StartHost(const std::vector<TestFolder>& folders) {
    nlohmann::json config = nlohmann::json::parse(HostConfigJSON(folders));
    config["relay_address"] = relay_->Address();
    return StartHeadlessHost(dir_, config.dump());
  }

  // The host is a local of each test, so it is destroyed before relay_ and, last, the directory it
  // works in.
  TempDir dir_;
  std::unique_ptr<FakeRelay> relay_;
};

// A join line carries the key and then the password, not the folder name. A password with a space
// goes out unquoted, and an empty key leaves two spaces in a row after "host".
TEST_F(RelayE2E, EveryFolderJoinsWithItsOwnKeyAndPassword) {
  auto host = StartHost({{"A", "VMK-0000-0000-0000-000A", "alpha", ""},
                         {"B", "VMK-0000-0000-0000-000B", "two words", ""},
                         {"Keyless", "", "gamma", ""}});
  ASSERT_TRUE(host) << host.error().Text();
  ASSERT_TRUE(relay_->WaitForJoins(3));
  // The folders may join in any order, so the lines are compared as a set; a missing or extra line
  // still fails.
  EXPECT_THAT(relay_->JoinLines(),
              UnorderedElementsAre("VELMOR_RELAY_JOIN host VMK-0000-0000-0000-000A alpha",
                                   "VELMOR_RELAY_JOIN host VMK-0000-0000-0000-000B two words",
                                   "VELMOR_RELAY_JOIN host  gamma"));
}

TEST_F(RelayE2E, AnIPv6RelayIsJoined) {
  auto started = FakeRelay::Start("[::1]");
  ASSERT_TRUE(started) << started.error().Text();
  // Replaces the relay from SetUp, which is destroyed here, before the host learns any address.
  relay_ = std::move(*started);
  auto host = StartHost({{"A", "VMK-0000-0000-0000-000A", "alpha", ""}});
  ASSERT_TRUE(host) << host.error().Text();
  ASSERT_TRUE(relay_->WaitForJoins(1));
  EXPECT_THAT(relay_->JoinLines(),
              UnorderedElementsAre("VELMOR_RELAY_JOIN host VMK-0000-0000-0000-000A alpha"));
}

TEST_F(RelayE2E, ARefusedJoinIsTriedAgain) {
  relay_->SetHostAnswers({RelayAnswer{"ERR relay full\n"}, RelayAnswer{"OK\n"}});
  auto host = StartHost({{"A", "VMK-0000-0000-0000-000A", "alpha", ""}});
  ASSERT_TRUE(host) << host.error().Text();
  // The second join follows the product's pause after a failure.
  ASSERT_TRUE(relay_->WaitForJoins(2));
  const auto lines = relay_->JoinLines();
  // The retry has to repeat the same key and password. Both indexes exist because the wait for two
  // joins was asserted.
  EXPECT_EQ(lines[0], lines[1]);
}

// A file that can't be opened yields an empty string, so it shows up as a content mismatch, not as
// an error of its own.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(RelayE2E, AWholeSyncRunsThroughTheRelayAndTheFolderJoinsAgainAfterIt) {
  const std::string key = "VMK-0000-0000-0000-000A";
  const auto target = dir_.Path() / "mirror";
  auto host = StartHost({{"A", key, "pass word", target.string()}});
  ASSERT_TRUE(host) << host.error().Text();
  ASSERT_TRUE(relay_->WaitForJoins(1));

  // The host's join has to be in first, so that a client giving the same key and password finds it
  // waiting.
  auto raw = relay_->JoinAsClient(key, "pass word");
  ASSERT_TRUE(raw) << raw.error().Text();
  auto client = TestClient::Over(std::move(*raw));
  ASSERT_TRUE(client) << client.error().Text();
  // The key and password are given a second time, now in the hello to the host through the relayed
  // connection.
  auto auth = client->Authenticate(MakeHello(key, "pass word", "laptop"));
  ASSERT_TRUE(auth) << auth.error().Text();
  ASSERT_TRUE(auth->success) << auth->error_message;

  const std::string content = "through the relay\n";
  const protocol::FileEntry file =
      FileEntryFor("docs/note.txt", content, 1'700'000'000'000'000'000);
  ASSERT_TRUE(
      client->Send(protocol::MsgType::MsgManifest,
                   protocol::ManifestMessage{
                       .files = {file}, .directories = {"docs"}, .total_bytes = file.size}));
  auto plan = client->Read<protocol::SyncPlanResponse>(protocol::MsgType::MsgSyncPlan);
  ASSERT_TRUE(plan) << plan.error().Text();
  // The mirror directory starts out absent, so the one file in the manifest must be requested.
  EXPECT_EQ(plan->files_to_download, std::vector<std::string>{"docs/note.txt"});
  ASSERT_TRUE(client->SendFile(file, content));
  auto ack = client->Read<protocol::FileAckMessage>(protocol::MsgType::MsgFileAck);
  ASSERT_TRUE(ack) << ack.error().Text();
  EXPECT_TRUE(ack->success) << ack->error;
  ASSERT_TRUE(client->SendTransferDone());
  auto summary = client->Read<protocol::SummaryMessage>(protocol::MsgType::MsgSummary);
  ASSERT_TRUE(summary) << summary.error().Text();
  EXPECT_EQ(summary->files_created, 1);
  // Only the file's 18 bytes count, not the protocol's framing.
  EXPECT_EQ(summary->bytes_transferred, static_cast<std::int64_t>(content.size()));
  EXPECT_EQ(ReadFile(target / "docs/note.txt"), content);

  // Once that session is over the folder waits at the relay again.
  EXPECT_TRUE(relay_->WaitForJoins(3));  // the host's first join, the client's, the new one
}

}  // namespace
}  // namespace velmora::testing
