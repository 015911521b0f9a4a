#include "session/session_transfer.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "history/history.h"
#include "history/history_writer.h"
#include "protocol/codec.h"
#include "support/host_process.h"
#include "support/recording_status_view.h"
#include "support/test_client.h"
#include "transport/socket_connection.h"

namespace velmora::session {
namespace {

namespace fs = std::filesystem;
using protocol::MsgType;
using ::testing::ElementsAre;
using testing::FileEntryFor;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

constexpr auto kSafetyNet = std::chrono::seconds(30);
constexpr const char* kKey = "VMK-0A1B-2C3D-4E5F-6071";
constexpr const char* kSyncingDirect =
    "Host Agent (v1.3.2) — Syncing \"Photos \\\"2024\\\"\" with laptop (Direct Connection)...";
constexpr const char* kStampPattern = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";
// Several of the host's transfer buffers, so that it is copied on two threads.
constexpr std::size_t kLargeFile = 3 * 1024 * 1024;

std::string Pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + i % 23);
  return out;
}

// Reports the end of the stream as a cut inside a TLS record does: as an unexpected end, on
// every read from then on.
class CutMidRecord final : public transport::Connection {
 public:
  explicit CutMidRecord(std::unique_ptr<transport::Connection> inner) : inner_(std::move(inner)) {}
  Result<std::size_t> Read(std::span<std::byte> buf) override {
    auto n = inner_->Read(buf);
    if (!n && n.error().Is(ErrorKind::end_of_stream)) {
      return Fail(Error("unexpected EOF inside a TLS record", ErrorKind::unexpected_end));
    }
    return n;
  }
  Result<void> Write(std::span<const std::byte> data) override { return inner_->Write(data); }
  void Close() override { inner_->Close(); }
  std::string LocalAddress() const override { return inner_->LocalAddress(); }
  std::string RemoteAddress() const override { return inner_->RemoteAddress(); }
  void SetIdleTimeout(std::chrono::milliseconds idle) override { inner_->SetIdleTimeout(idle); }
  void SetDeadline(std::optional<transport::Clock::time_point> deadline) override {
    inner_->SetDeadline(deadline);
  }

 private:
  std::unique_ptr<transport::Connection> inner_;
};

// The host side runs the transfer of an admitted session on one end of a socket pair (no TLS:
// the transfer knows only the connection interface); the test speaks frames on the other.
class TransferTest : public ::testing::Test {
 public:
  TransferTest() {
    config::HostConfig settings;
    settings.folders.push_back({.name = "Photos \"2024\"",
                                .sync_key = kKey,
                                .target_folder = Target().string(),
                                .last_sync = "Never",
                                .password = "secret"});
    config = std::make_unique<config::SharedConfig>(settings, ConfigPath());
    services.config = config.get();
    services.status = &status;
    services.history = &history;
    status.AttachView(view);
    services.console = console.get();
  }

  void Start(std::string remote_address = "198.51.100.7:50123",
             std::chrono::milliseconds idle = std::chrono::seconds(20),
             bool cut_mid_record = false) {
    auto pair = transport::MakeSocketPair();
    ASSERT_TRUE(pair.has_value());
    client = std::move(pair->second);
    client->SetIdleTimeout(kSafetyNet);
    pair->first->SetIdleTimeout(idle);
    std::unique_ptr<transport::Connection> host = std::move(pair->first);
    if (cut_mid_record) host = std::make_unique<CutMidRecord>(std::move(host));
    // The admission has made the destination directory and opened it.
    fs::create_directories(Target());
    auto destination = syncengine::Destination::Open(Target().string());
    ASSERT_TRUE(destination.has_value()) << destination.error().Text();
    Admission admission{*services.slots.TryClaim(kKey, Target()),
                        *services.config->FindFolder(kKey), "laptop", std::move(remote_address),
                        transport::Clock::now(), std::move(*destination)};
    transfer = std::async(std::launch::async, [this, host = std::move(host),
                                               admission = std::move(admission)]() mutable {
      {
        AttemptRecord attempt(services.history, admission.remote_address, "Direct");
        RunTransfer(*host, services, admission, attempt);
      }
      host->Close();
    });
  }

  template <class Message>
  void Send(MsgType type, const Message& message) {
    ASSERT_TRUE(protocol::WriteJSON(*client, type, message).has_value());
  }
  template <class Message>
  Message Read(MsgType type) {
    Message message;
    const auto ok = protocol::ReadJSON(*client, type, message);
    EXPECT_TRUE(ok.has_value()) << ok.error().Text();
    return message;
  }
  void SendRaw(std::string_view bytes) {
    ASSERT_TRUE(client->Write(std::as_bytes(std::span(bytes))).has_value());
  }
  void SendFile(const protocol::FileEntry& header, std::string_view content) {
    Send(MsgType::MsgFileHeader, header);
    SendRaw(content);
  }
  protocol::SyncPlanResponse SendManifest(const protocol::ManifestMessage& manifest) {
    Send(MsgType::MsgManifest, manifest);
    return Read<protocol::SyncPlanResponse>(MsgType::MsgSyncPlan);
  }

  // The host has ended the session: its side is closed and the transfer has returned.
  void ExpectHostDone() {
    EXPECT_FALSE(protocol::ReadFrame(*client).has_value()) << "a frame after the end";
    ASSERT_EQ(transfer.wait_for(kSafetyNet), std::future_status::ready);
  }

  std::string ConsoleText() const {
    std::fflush(console.get());
    std::fseek(console.get(), 0, SEEK_SET);
    std::string text;
    for (int c; (c = std::fgetc(console.get())) != EOF;) text.push_back(static_cast<char>(c));
    return text;
  }
  std::string LastSync() const { return services.config->FindFolder(kKey)->last_sync; }
  fs::path Target() const { return dir.Path() / "dest"; }
  fs::path ConfigPath() const { return dir.Path() / "host-config.json"; }

  // Nothing of a completed session happened: no record, no refresh, no console line, and the
  // banner still shows the syncing text.
  void ExpectNothingRecorded() {
    EXPECT_EQ(LastSync(), "Never");
    EXPECT_FALSE(fs::exists(ConfigPath()));
    EXPECT_EQ(view->Refreshes(), 0);
    EXPECT_THAT(view->Banners(), ElementsAre(kSyncingDirect));
    EXPECT_EQ(ConsoleText(), "");
  }

  // What the sessions so far have recorded, once the writer has written it.
  std::vector<history::SessionRecord> Records() {
    history.WaitUntilWritten();
    auto records = history::ReadHistory(dir.Path() / "host-history.jsonl", "", 0);
    EXPECT_TRUE(records.has_value());
    return records.value_or(std::vector<history::SessionRecord>{});
  }

  testing::TempDir dir;
  std::unique_ptr<config::SharedConfig> config;
  status::HostStatus status;
  history::HistoryWriter history{dir.Path() / "host-history.jsonl"};
  SessionServices services;
  std::shared_ptr<testing::RecordingStatusView> view =
      std::make_shared<testing::RecordingStatusView>();
  std::unique_ptr<std::FILE, decltype(&std::fclose)> console{std::tmpfile(), &std::fclose};
  std::unique_ptr<transport::SocketConnection> client;
  std::future<void> transfer;
};

struct LabelCase {
  const char* name;
  std::string remote_address;
  std::string relay_server_address;
  std::string_view label;
  friend void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }
};

class CompletedSync : public TransferTest, public ::testing::WithParamInterface<LabelCase> {};

TEST_P(CompletedSync, IsAcknowledgedSummarisedAndRecorded) {
  const auto& param = GetParam();
  services.relay_server_address = param.relay_server_address;
  Start(param.remote_address);
  const auto file = FileEntryFor("a/b.txt", "hello world", 1'700'000'000'000'000'000);
  const auto plan = SendManifest({{file}, {"a"}, file.size});
  EXPECT_THAT(plan.files_to_download, ElementsAre("a/b.txt"));
  SendFile(file, "hello world");
  EXPECT_EQ(Read<protocol::FileAckMessage>(MsgType::MsgFileAck),
            (protocol::FileAckMessage{"a/b.txt", true, ""}));
  ASSERT_TRUE(protocol::WriteFrame(*client, MsgType::MsgTransferDone, {}).has_value());

  const auto summary = Read<protocol::SummaryMessage>(MsgType::MsgSummary);
  EXPECT_TRUE(summary.success);
  EXPECT_EQ(summary.error_message, "");
  EXPECT_EQ(summary.files_created, 1);
  EXPECT_EQ(summary.files_updated, 0);
  EXPECT_EQ(summary.bytes_transferred, 11);
  EXPECT_GT(summary.duration_seconds, 0);
  ExpectHostDone();

  const std::string label(param.label);
  EXPECT_THAT(view->Banners(),
              ElementsAre("Host Agent (v1.3.2) — Syncing \"Photos \\\"2024\\\"\" with laptop (" +
                              label + ")...",
                          MatchesRegex("Host Agent \\(v1\\.3\\.2\\) Running  \\|  Last Sync: "
                                       "[0-9]{2}:[0-9]{2}:[0-9]{2} \\(" +
                                       label + "\\)  \\|  Cloud Relay: Ready")));
  EXPECT_EQ(view->Refreshes(), 1);
  EXPECT_THAT(
      ConsoleText(),
      MatchesRegex("\\[[0-9]{2}:[0-9]{2}:[0-9]{2}\\] \\[Success\\] Sync for folder "
                   "\"Photos \\\\\"2024\\\\\"\" completed from " +
                   param.remote_address + " \\(Transferred 1 files, [0-9]+\\.[0-9]{2}s\\)\n"));
  EXPECT_THAT(LastSync(), MatchesRegex(kStampPattern));
  const auto saved = config::LoadHostConfig(ConfigPath());
  ASSERT_TRUE(saved.has_value()) << saved.error().Text();
  EXPECT_EQ(saved->config.folders.at(0).last_sync, LastSync());

  const auto records = Records();
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].outcome, history::kSummarySent);
  EXPECT_EQ(records[0].reason, "");
  EXPECT_EQ(records[0].folder_key, kKey);
  EXPECT_EQ(records[0].folder_name, "Photos \"2024\"");
  EXPECT_EQ(records[0].files_received, 1);
  EXPECT_EQ(records[0].bytes, 11);
  EXPECT_GE(records[0].ended_unix_ms, records[0].started_unix_ms);
  EXPECT_TRUE(status.RunningSessions().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Labels, CompletedSync,
    ::testing::Values(LabelCase{"Direct", "198.51.100.7:50123",
                                std::string(config::kDefaultRelayServerAddress), kDirectLabel},
                      LabelCase{"ThroughTheRelayServer", "203.0.113.10:40000",
                                std::string(config::kDefaultRelayServerAddress), kRelayLabel},
                      LabelCase{"InjectedRelayServer", "10.9.8.7:1234", "10.9.8.7:3478",
                                kRelayLabel}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConnectionLabel, LooksForTheRelayServersAddressWithoutItsPort) {
  EXPECT_EQ(ConnectionLabel("203.0.113.10", "203.0.113.10:3478"), kRelayLabel);
  EXPECT_EQ(ConnectionLabel("203.0.113.10:3478", "203.0.113.10:3478"), kRelayLabel);
  EXPECT_EQ(ConnectionLabel("203.0.113.11:3478", "203.0.113.10:3478"), kDirectLabel);
  EXPECT_EQ(ConnectionLabel("", "203.0.113.10:3478"), kDirectLabel);
  EXPECT_EQ(ConnectionLabel("127.0.0.1:3478", ""), kDirectLabel);
}

struct EarlyEnd {
  const char* name;
  // What the client does once the host waits for the manifest.
  std::function<void(TransferTest&)> act;
  friend void PrintTo(const EarlyEnd& e, std::ostream* os) { *os << e.name; }
};

class EarlyEnds : public TransferTest, public ::testing::WithParamInterface<EarlyEnd> {};

TEST_P(EarlyEnds, SendNoSummaryAndRecordNothing) {
  Start();
  GetParam().act(*this);
  ExpectHostDone();
  ExpectNothingRecorded();
  // No sync, but the history has the attempt, and the progress is gone.
  const auto records = Records();
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].outcome, history::kEndedEarly);
  EXPECT_NE(records[0].reason, "");
  EXPECT_TRUE(status.RunningSessions().empty());
}

// Frame bytes for the header of a frame of `type` announcing `payload` bytes.
std::string FrameHeader(MsgType type, std::uint32_t payload) {
  const std::uint32_t length = payload + 1;
  return {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
          static_cast<char>(length >> 8), static_cast<char>(length), static_cast<char>(type)};
}

// Sends an empty manifest, reads the plan, then does `then`.
std::function<void(TransferTest&)> AfterPlan(std::function<void(TransferTest&)> then) {
  return [then = std::move(then)](TransferTest& t) {
    (void)t.SendManifest({});
    then(t);
  };
}

INSTANTIATE_TEST_SUITE_P(
    Table, EarlyEnds,
    ::testing::Values(
        EarlyEnd{"ManifestOfTheWrongType",
                 [](TransferTest& t) { t.Send(MsgType::MsgHello, protocol::HelloMessage{}); }},
        EarlyEnd{"ManifestThatIsNotJSON",
                 [](TransferTest& t) { t.SendRaw(FrameHeader(MsgType::MsgManifest, 1) + "{"); }},
        EarlyEnd{"StreamEndsBeforeTheManifest", [](TransferTest& t) { t.client->ShutdownWrite(); }},
        EarlyEnd{"StreamBrokenInAFrameHeader", AfterPlan([](TransferTest& t) {
                   t.SendRaw(FrameHeader(MsgType::MsgFileHeader, 40).substr(0, 3));
                   t.client->ShutdownWrite();
                 })},
        EarlyEnd{"StreamBrokenInAFrameBody", AfterPlan([](TransferTest& t) {
                   t.SendRaw(FrameHeader(MsgType::MsgFileHeader, 40) + "{\"rel_");
                   t.client->ShutdownWrite();
                 })},
        EarlyEnd{"FileHeaderThatIsNotJSON", AfterPlan([](TransferTest& t) {
                   t.SendRaw(FrameHeader(MsgType::MsgFileHeader, 2) + "[]");
                 })},
        EarlyEnd{"ManifestInTheFileLoop", AfterPlan([](TransferTest& t) {
                   t.Send(MsgType::MsgManifest, protocol::ManifestMessage{});
                 })},
        EarlyEnd{"ErrorInTheFileLoop", AfterPlan([](TransferTest& t) {
                   t.Send(MsgType::MsgError, protocol::ErrorMessage{"client gave up"});
                 })},
        EarlyEnd{"SummaryFromTheClient", AfterPlan([](TransferTest& t) {
                   t.Send(MsgType::MsgSummary, protocol::SummaryMessage{});
                 })}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferTest, APlanThatCannotBeMadeIsAnsweredWithItsError) {
  Start();
  Send(MsgType::MsgManifest, protocol::ManifestMessage{{}, {"../outside"}, 0});
  const auto frame = protocol::ReadFrame(*client);
  ASSERT_TRUE(frame.has_value()) << frame.error().Text();
  ASSERT_EQ(frame->type, static_cast<std::uint8_t>(MsgType::MsgError));
  protocol::ErrorMessage error;
  ASSERT_TRUE(protocol::DecodeJSON(frame->payload, error).has_value());
  EXPECT_EQ(error.message, "unsafe relative path detected: \"../outside\"");
  ExpectHostDone();
  ExpectNothingRecorded();
}

// The error frame a session ends with instead of a plan.
std::string PlanRefusal(TransferTest& t) {
  const auto frame = protocol::ReadFrame(*t.client);
  EXPECT_TRUE(frame.has_value()) << frame.error().Text();
  if (!frame) return "";
  EXPECT_EQ(frame->type, static_cast<std::uint8_t>(MsgType::MsgError));
  protocol::ErrorMessage error;
  EXPECT_TRUE(protocol::DecodeJSON(frame->payload, error).has_value());
  return error.message;
}

// A plan larger than the destination's room is refused before anything changes: the file the
// manifest no longer lists is not deleted, its directory not created.
TEST_F(TransferTest, APlanThatDoesNotFitIsRefusedAndChangesNothing) {
  fs::create_directories(Target());
  std::ofstream(Target() / "stays.txt") << "stays";
  Start();
  const auto huge = FileEntryFor("huge.bin", "", 0);
  Send(MsgType::MsgManifest,
       protocol::ManifestMessage{{{huge.rel_path, std::int64_t{1} << 60, 0, huge.hash}},
                                 {"new_dir"},
                                 std::int64_t{1} << 60});
  EXPECT_THAT(PlanRefusal(*this),
              ::testing::AllOf(
                  StartsWith("not enough free space on the host for this sync: needs 1.0 EiB, "),
                  ::testing::EndsWith(" available in " + Target().string())));
  ExpectHostDone();
  ExpectNothingRecorded();
  EXPECT_EQ(std::distance(fs::directory_iterator(Target()), fs::directory_iterator()), 1);
}

// velmora-folders holds the folder while it restores: the session is refused, and the folder
// left to the restore.
TEST_F(TransferTest, AFolderARestoreHoldsIsRefused) {
  fs::create_directories(Target());
  auto restore = syncengine::Destination::Open(Target().string());
  ASSERT_TRUE(restore.has_value());
  ASSERT_TRUE(restore->Lock().has_value());
  Start();
  Send(MsgType::MsgManifest, protocol::ManifestMessage{});
  EXPECT_EQ(PlanRefusal(*this), kFolderInUseText);
  ExpectHostDone();
  ExpectNothingRecorded();
}

TEST_F(TransferTest, AFolderKeepingVersionsKeepsWhatTheSessionReplacesAndDeletes) {
  ASSERT_TRUE(config->UpdateAndSave([](config::HostConfig& c) -> Result<void> {
    c.folders[0].keep_versions_days = 30;
    return {};
  }));
  fs::create_directories(Target() / "docs");
  std::ofstream(Target() / "docs" / "a.txt") << "old a";
  std::ofstream(Target() / "gone.txt") << "gone";
  Start();
  const auto file = FileEntryFor("docs/a.txt", "new a", 0);
  (void)SendManifest({{file}, {"docs"}, 5});
  SendFile(file, "new a");
  EXPECT_TRUE(Read<protocol::FileAckMessage>(MsgType::MsgFileAck).success);
  ASSERT_TRUE(protocol::WriteFrame(*client, MsgType::MsgTransferDone, {}).has_value());
  const auto summary = Read<protocol::SummaryMessage>(MsgType::MsgSummary);
  EXPECT_TRUE(summary.success);
  EXPECT_EQ(summary.files_deleted, 1);
  ExpectHostDone();

  auto destination = syncengine::Destination::Open(Target().string());
  ASSERT_TRUE(destination.has_value());
  std::vector<std::string> kept;
  for (const auto& version : destination->ListVersions("")) kept.push_back(version.path);
  EXPECT_THAT(kept, ElementsAre("docs/a.txt", "gone.txt"));
}

// A client that stops sending after its last acknowledgement has finished: the sync is
// recorded. (Half-closing lets this client still read the summary.)
TEST_F(TransferTest, ACleanEndAfterTheLastAckCompletesTheSync) {
  Start();
  const auto file = FileEntryFor("x.txt", "x", 0);
  (void)SendManifest({{file}, {}, 1});
  SendFile(file, "x");
  EXPECT_TRUE(Read<protocol::FileAckMessage>(MsgType::MsgFileAck).success);
  client->ShutdownWrite();
  EXPECT_EQ(Read<protocol::SummaryMessage>(MsgType::MsgSummary).files_created, 1);
  ExpectHostDone();
  EXPECT_THAT(LastSync(), MatchesRegex(kStampPattern));
  EXPECT_EQ(view->Refreshes(), 1);
  EXPECT_THAT(ConsoleText(), ::testing::HasSubstr("(Transferred 1 files, "));
}

// Standard output on a full disk: the sync line is lost, the session and the host are not.
TEST_F(TransferTest, AConsoleThatCannotBeWrittenLosesOnlyTheLine) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> full{std::fopen("/dev/full", "w"),
                                                          &std::fclose};
  ASSERT_NE(full, nullptr);
  std::setvbuf(full.get(), nullptr, _IOLBF, 0);
  services.console = full.get();
  Start();
  const auto file = FileEntryFor("x.txt", "x", 0);
  (void)SendManifest({{file}, {}, 1});
  SendFile(file, "x");
  EXPECT_TRUE(Read<protocol::FileAckMessage>(MsgType::MsgFileAck).success);
  ASSERT_TRUE(protocol::WriteFrame(*client, MsgType::MsgTransferDone, {}).has_value());
  EXPECT_EQ(Read<protocol::SummaryMessage>(MsgType::MsgSummary).files_created, 1);
  ExpectHostDone();
  EXPECT_NO_THROW(transfer.get());
  EXPECT_THAT(LastSync(), MatchesRegex(kStampPattern));
}

TEST_F(TransferTest, ARefusedFilesContentIsSkippedAndTheNextFileReceived) {
  Start();
  const auto refused = FileEntryFor("../evil.txt", "evil content", 0);
  const auto good = FileEntryFor("good.txt", "good content", 0);
  (void)SendManifest({{good}, {}, 12});
  SendFile(refused, "evil content");
  EXPECT_EQ(Read<protocol::FileAckMessage>(MsgType::MsgFileAck),
            (protocol::FileAckMessage{"../evil.txt", false,
                                      "unsafe relative path detected: \"../evil.txt\""}));
  SendFile(good, "good content");
  EXPECT_TRUE(Read<protocol::FileAckMessage>(MsgType::MsgFileAck).success);
  ASSERT_TRUE(protocol::WriteFrame(*client, MsgType::MsgTransferDone, {}).has_value());
  EXPECT_EQ(Read<protocol::SummaryMessage>(MsgType::MsgSummary).files_created, 1);
  ExpectHostDone();
  EXPECT_EQ(fs::file_size(Target() / "good.txt"), 12u);
  EXPECT_FALSE(fs::exists(dir.Path() / "evil.txt"));
  const auto records = Records();
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].files_received, 1);
  EXPECT_EQ(records[0].files_failed, 1);
  EXPECT_THAT(records[0].first_failures,
              ElementsAre("../evil.txt: unsafe relative path detected: \"../evil.txt\""));
}

// While files arrive the host status shows the session against its plan, byte by byte: part of
// a large file counts before the file is complete.
TEST_F(TransferTest, ProgressFollowsThePlanWhileFilesArrive) {
  Start();
  const std::string large = Pattern(kLargeFile);
  const auto small = FileEntryFor("small.txt", "tiny", 0);
  const auto big = FileEntryFor("dir/big.bin", large, 0);
  (void)SendManifest({{small, big}, {"dir"}, static_cast<std::int64_t>(4 + large.size())});
  SendFile(small, "tiny");
  EXPECT_TRUE(Read<protocol::FileAckMessage>(MsgType::MsgFileAck).success);

  // Half of the large file: the session reads it as it comes, so its count grows past the small
  // file's bytes while the file is still open.
  Send(MsgType::MsgFileHeader, big);
  SendRaw(std::string_view(large).substr(0, large.size() / 2));
  status::ProgressSnapshot seen;
  const auto give_up = std::chrono::steady_clock::now() + kSafetyNet;
  do {
    auto running = status.RunningSessions();
    ASSERT_EQ(running.size(), 1U);
    seen = running[0];
  } while (seen.bytes_done < 4 + static_cast<std::int64_t>(large.size() / 4) &&
           std::chrono::steady_clock::now() < give_up);
  EXPECT_EQ(seen.folder_key, kKey);
  EXPECT_EQ(seen.client_name, "laptop");
  EXPECT_EQ(seen.transport, "Direct");
  EXPECT_EQ(seen.files_total, 2);
  EXPECT_EQ(seen.bytes_total, 4 + static_cast<std::int64_t>(large.size()));
  EXPECT_EQ(seen.files_done, 1);
  EXPECT_EQ(seen.current_file, "dir/big.bin");
  EXPECT_GE(seen.bytes_done, 4 + static_cast<std::int64_t>(large.size() / 4));
  EXPECT_LE(seen.bytes_done, 4 + static_cast<std::int64_t>(large.size() / 2));

  SendRaw(std::string_view(large).substr(large.size() / 2));
  EXPECT_TRUE(Read<protocol::FileAckMessage>(MsgType::MsgFileAck).success);
  const auto done = status.RunningSessions();
  ASSERT_EQ(done.size(), 1U);
  EXPECT_EQ(done[0].files_done, 2);
  EXPECT_EQ(done[0].bytes_done, done[0].bytes_total);
  ASSERT_TRUE(protocol::WriteFrame(*client, MsgType::MsgTransferDone, {}).has_value());
  (void)Read<protocol::SummaryMessage>(MsgType::MsgSummary);
  ExpectHostDone();
  EXPECT_TRUE(status.RunningSessions().empty());
}

// Gathers frames into one buffer, so that a burst reaches the host in one write.
struct Burst final : Writer {
  Result<void> Write(std::span<const std::byte> data) override {
    bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
    return {};
  }
  std::string bytes;
};

// Three files sent back to back without waiting (the middle one refused), then `ending`; the
// acks must come back in the order of the files.
void SendBurstAndExpectOrderedAcks(TransferTest& t, MsgType ending) {
  const auto first = FileEntryFor("first.txt", "one", 0);
  const auto refused = FileEntryFor("../evil.txt", "evil", 0);
  const auto last = FileEntryFor("last.txt", "three", 0);
  (void)t.SendManifest({{first, last}, {}, 8});
  Burst burst;
  for (const auto& [header, content] :
       {std::pair{first, "one"}, {refused, "evil"}, {last, "three"}}) {
    ASSERT_TRUE(protocol::WriteJSON(burst, MsgType::MsgFileHeader, header));
    burst.bytes += content;
  }
  ASSERT_TRUE(protocol::WriteFrame(burst, ending, {}));
  t.SendRaw(burst.bytes);
  std::vector<std::string> order;
  for (int i = 0; i < 3; ++i)
    order.push_back(t.Read<protocol::FileAckMessage>(MsgType::MsgFileAck).rel_path);
  EXPECT_THAT(order, ElementsAre("first.txt", "../evil.txt", "last.txt"));
}

TEST_F(TransferTest, FilesSentTogetherAreAcknowledgedInOrderBeforeTheSummary) {
  Start();
  SendBurstAndExpectOrderedAcks(*this, MsgType::MsgTransferDone);
  EXPECT_EQ(Read<protocol::SummaryMessage>(MsgType::MsgSummary).files_created, 2);
  ExpectHostDone();
}

// A frame the transfer does not know ends the session, but not before the files received
// ahead of it are answered.
TEST_F(TransferTest, FilesSentTogetherAreAcknowledgedWhenAForeignFrameEndsTheSession) {
  Start();
  SendBurstAndExpectOrderedAcks(*this, static_cast<MsgType>(0x7f));
  ExpectHostDone();
  ExpectNothingRecorded();
}

// A file of which only part arrives before the client stops sending. The large one is copied
// through the receiving pipeline's two threads.
struct TruncatedFile {
  const char* name;
  std::size_t size;
  std::size_t arrived;
  friend void PrintTo(const TruncatedFile& f, std::ostream* os) { *os << f.name; }
};

class TruncatedFiles : public TransferTest, public ::testing::WithParamInterface<TruncatedFile> {
 public:
  // Sends the file, stops sending and checks the failed acknowledgement.
  void SendTruncatedFileAndExpectItsFailure() {
    const TruncatedFile& f = GetParam();
    const std::string content = Pattern(f.size);
    const auto file = FileEntryFor("cut.bin", content, 0);
    (void)SendManifest({{file}, {}, static_cast<std::int64_t>(f.size)});
    SendFile(file, std::string_view(content).substr(0, f.arrived));
    client->ShutdownWrite();
    const auto ack = Read<protocol::FileAckMessage>(MsgType::MsgFileAck);
    EXPECT_EQ(ack.rel_path, "cut.bin");
    EXPECT_FALSE(ack.success);
    EXPECT_THAT(ack.error,
                StartsWith(fmt::format(
                    "failed during file stream (copied {}/{} bytes): ", f.arrived, f.size)));
  }
};

// Reading on after the failed file would only find the same clean end again; the transfer
// counts as complete.
TEST_P(TruncatedFiles, ACleanEndInsideAFileFailsThatFileThenCompletes) {
  Start();
  SendTruncatedFileAndExpectItsFailure();
  const auto summary = Read<protocol::SummaryMessage>(MsgType::MsgSummary);
  EXPECT_EQ(summary.files_created, 0);
  EXPECT_EQ(summary.bytes_transferred, 0);
  ExpectHostDone();
  EXPECT_THAT(LastSync(), MatchesRegex(kStampPattern));
  EXPECT_THAT(ConsoleText(), ::testing::HasSubstr("(Transferred 0 files, "));
  EXPECT_TRUE(fs::is_empty(Target())) << "no file, no temporary file";
}

// A stream cut inside a TLS record is a broken stream, not the end of a sync.
TEST_P(TruncatedFiles, ACutInsideATLSRecordInAFileEndsTheSessionAfterTheAck) {
  Start("198.51.100.7:50123", std::chrono::seconds(20), true);
  SendTruncatedFileAndExpectItsFailure();
  ExpectHostDone();
  ExpectNothingRecorded();
  EXPECT_TRUE(fs::is_empty(Target())) << "no file, no temporary file";
}

INSTANTIATE_TEST_SUITE_P(Sizes, TruncatedFiles,
                         ::testing::Values(TruncatedFile{"Small", 10, 4},
                                           TruncatedFile{"Large", kLargeFile, kLargeFile / 2 + 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferTest, ACutInsideATLSRecordBetweenFramesEndsTheSession) {
  Start("198.51.100.7:50123", std::chrono::seconds(20), true);
  (void)SendManifest({});
  client->ShutdownWrite();
  ExpectHostDone();
  ExpectNothingRecorded();
}

// Files of this process cannot grow past `limit` while it lives: a write beyond it fails with
// EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit lower{limit, saved_.rlim_max};
    ok_ = ::setrlimit(RLIMIT_FSIZE, &lower) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool Ok() const { return ok_; }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
  bool ok_ = false;
};

// A write that fails on the writer's thread is answered like any failed file: its error in the
// acknowledgement, the rest of its content skipped, and the next file received.
TEST_F(TransferTest, AFileThatCannotBeWrittenIsRefusedAndTheNextOneReceived) {
  constexpr rlim_t kLimit = 1024 * 1024;
  const FileSizeLimit limit(kLimit);
  ASSERT_TRUE(limit.Ok());
  Start();
  const std::string content = Pattern(kLargeFile);
  const auto big = FileEntryFor("big.bin", content, 0);
  const auto small = FileEntryFor("small.txt", "small", 0);
  (void)SendManifest({{big, small}, {}, static_cast<std::int64_t>(kLargeFile + 5)});
  SendFile(big, content);
  const auto ack = Read<protocol::FileAckMessage>(MsgType::MsgFileAck);
  EXPECT_EQ(ack.rel_path, "big.bin");
  EXPECT_FALSE(ack.success);
  EXPECT_EQ(ack.error, fmt::format("failed during file stream (copied {}/{} bytes): {}", kLimit,
                                   kLargeFile, Error::FromErrno(EFBIG).Text()));
  SendFile(small, "small");
  EXPECT_TRUE(Read<protocol::FileAckMessage>(MsgType::MsgFileAck).success);
  ASSERT_TRUE(protocol::WriteFrame(*client, MsgType::MsgTransferDone, {}).has_value());
  EXPECT_EQ(Read<protocol::SummaryMessage>(MsgType::MsgSummary).files_created, 1);
  ExpectHostDone();
  EXPECT_TRUE(fs::exists(Target() / "small.txt"));
  EXPECT_EQ(std::distance(fs::directory_iterator(Target()), fs::directory_iterator()), 1)
      << "no temporary file left";
}

// Content that stops flowing (without the stream ending) leaves the stream out of step: the
// file fails, and the session ends after its acknowledgement instead of reading content bytes
// as the next frame.
TEST_F(TransferTest, ContentThatStallsPastTheIdleLimitEndsTheSessionAfterTheAck) {
  Start("198.51.100.7:50123", std::chrono::milliseconds(100));
  const auto file = FileEntryFor("slow.bin", "0123456789", 0);
  (void)SendManifest({{file}, {}, 10});
  SendFile(file, "0123");
  const auto ack = Read<protocol::FileAckMessage>(MsgType::MsgFileAck);
  EXPECT_FALSE(ack.success);
  EXPECT_THAT(ack.error, StartsWith("failed during file stream (copied 4/10 bytes): "));
  ExpectHostDone();
  ExpectNothingRecorded();
}

}  // namespace
}  // namespace velmora::session
