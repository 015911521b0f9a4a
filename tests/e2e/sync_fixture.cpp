/*
 * Drives a real host process through sync sessions: it writes a configuration, starts the host,
 * and speaks the client's side of the protocol to it. A session runs in a fixed order, from hello
 * and manifest to the plan, then file by file with an acknowledgement each, then the summary and
 * the host's close. The plan of the latest session is kept in the fixture and replaced by the
 * next. Failures are recorded as test failures, and empty messages stand in for replies that did
 * not arrive.
 */
#include "e2e/sync_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

namespace velmora::testing {

namespace fs = std::filesystem;
using protocol::MsgType;

std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void SyncFixture::StartHost(const std::string& server_url) {
  host_.reset();  // a host killed by the test is reaped here, before the next one binds the port
  auto config = nlohmann::json::parse(
      HostConfigJSON({{"Faults", kSyncKey, kSyncPassword, target_.string()}}, server_url));
  // Written only when above 0; otherwise the key is left out and the host's own default applies.
  if (keep_versions_days_ > 0) config["folders"][0]["keep_versions_days"] = keep_versions_days_;
  if (free_space_reserve_mib_ > 0) config["free_space_reserve_mib"] = free_space_reserve_mib_;
  auto host = StartHeadlessHost(dir_, config.dump());
  ASSERT_TRUE(host.has_value()) << host.error().Text();
  host_.emplace(std::move(*host));
}

TestClient SyncFixture::BeginSession(const protocol::ManifestMessage& manifest,
                                     std::string_view source) {
  auto client = TestClient::ConnectFrom(source, kTestPort);
  if (!client) {
    ADD_FAILURE() << client.error().Text();
    // There is no client to return without a connection, and ASSERT macros do not work in a
    // function with a return value.
    std::abort();
  }
  const auto welcome = client->Authenticate(MakeHello(kSyncKey, kSyncPassword, "laptop"));
  EXPECT_TRUE(welcome.has_value() && welcome->success)
      << (welcome ? welcome->error_message : welcome.error().Text());
  EXPECT_TRUE(client->Send(MsgType::MsgManifest, manifest).has_value());
  auto plan = client->Read<protocol::SyncPlanResponse>(MsgType::MsgSyncPlan);
  EXPECT_TRUE(plan.has_value()) << plan.error().Text();
  // A failed read clears the previous session's plan.
  plan_ = plan.value_or(protocol::SyncPlanResponse{});
  return std::move(*client);
}

protocol::FileAckMessage SyncFixture::Transfer(TestClient& client,
                                               const protocol::FileEntry& header,
                                               std::string_view content) {
  EXPECT_TRUE(client.SendFile(header, content).has_value());
  auto ack = client.Read<protocol::FileAckMessage>(MsgType::MsgFileAck);
  EXPECT_TRUE(ack.has_value()) << ack.error().Text();
  return ack.value_or(protocol::FileAckMessage{});
}

protocol::SummaryMessage SyncFixture::Finish(TestClient& client) {
  EXPECT_TRUE(client.SendTransferDone().has_value());
  auto summary = client.Read<protocol::SummaryMessage>(MsgType::MsgSummary);
  EXPECT_TRUE(summary.has_value()) << summary.error().Text();
  // The host closes once the session is over: its record saved and the session lock released.
  EXPECT_FALSE(client.ReadFrame().has_value()) << "the host did not end the session";
  return summary.value_or(protocol::SummaryMessage{});
}

void SyncFixture::SyncOneFile(const std::string& rel_path, std::string_view content) {
  // The size and digest come from `content` and the time is fixed, so repeating the call with the
  // same content may find the file up to date; the transfer is made whatever the plan says.
  const auto entry = FileEntryFor(rel_path, content, kFileTime);
  auto client = BeginSession({{entry}, {}, entry.size});
  EXPECT_EQ(Transfer(client, entry, content), (protocol::FileAckMessage{rel_path, true, ""}));
  EXPECT_TRUE(Finish(client).success);
  EXPECT_EQ(ReadWholeFile(target_ / rel_path), content);
}

std::string SyncFixture::SavedLastSync() const {
  const auto saved = nlohmann::json::parse(ReadWholeFile(dir_.Path() / "host-config.json"));
  return saved["folders"][0].value("last_sync", "");
}

ProcessStats SyncFixture::SettleTo(const ProcessStats& base) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    auto stats = ReadProcessStats(host_->Pid());
    EXPECT_TRUE(stats.has_value());
    // The process can no longer be read, for example because it has ended; waiting longer would
    // not help.
    if (!stats) return {};
    // Fewer than `base` is fine too. After 10 s the latest reading is returned without a failure,
    // so the caller has to compare it.
    if ((stats->descriptors <= base.descriptors && stats->threads <= base.threads) ||
        std::chrono::steady_clock::now() > until) {
      return *stats;
    }
    // Polled: nothing announces the end of another process's thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<std::string> SyncFixture::EntriesOf(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code given, a directory that cannot be opened yields no entries instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  // The iteration order is unspecified; sorting lets callers compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace velmora::testing
