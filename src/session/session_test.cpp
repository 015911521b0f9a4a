#include "session/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <latch>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "history/history.h"
#include "history/history_writer.h"
#include "protocol/codec.h"
#include "session/attempt_record.h"
#include "session/connection_handler.h"
#include "support/host_process.h"
#include "support/test_client.h"
#include "transport/socket_connection.h"
#include "transport/tls.h"

namespace velmora::session {
namespace {

namespace fs = std::filesystem;
using protocol::AuthResponseMessage;
using protocol::HelloMessage;
using protocol::MsgType;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::MakeHello;
using testing::TestClient;

constexpr const char* kKey = "VMK-0A1B-2C3D-4E5F-6071";
constexpr const char* kPassword = "correct horse";
constexpr auto kSafetyNet = std::chrono::seconds(30);

const transport::TLSIdentity& Identity() {
  static const transport::TLSIdentity kId = [] {
    auto made = transport::GenerateInMemoryTLSCert();
    if (!made) std::abort();
    return *made;
  }();
  return kId;
}

enum class Transport { direct_tcp, relay, data_channel };

std::string_view NameOf(Transport transport) {
  switch (transport) {
    case Transport::direct_tcp:
      return "DirectTCP";
    case Transport::relay:
      return "Relay";
    case Transport::data_channel:
      return "DataChannel";
  }
  return "";
}

// The host's end of a data channel as the session meets it: time limits set on it do nothing,
// and a read that waits when it is closed sees the end of the stream.
class DataChannelLike final : public transport::Connection {
 public:
  explicit DataChannelLike(std::unique_ptr<transport::SocketConnection> inner)
      : inner_(std::move(inner)) {}
  Result<std::size_t> Read(std::span<std::byte> buf) override {
    auto n = inner_->Read(buf);
    if (!n && closed_) return Fail(Error("data channel closed", ErrorKind::end_of_stream));
    return n;
  }
  Result<void> Write(std::span<const std::byte> data) override { return inner_->Write(data); }
  void Close() override {
    closed_ = true;
    inner_->Close();
  }
  std::string LocalAddress() const override { return "127.0.0.1"; }
  std::string RemoteAddress() const override { return "203.0.113.10"; }
  void SetIdleTimeout(std::chrono::milliseconds) override {}
  void SetDeadline(std::optional<transport::Clock::time_point>) override {}

 private:
  std::unique_ptr<transport::SocketConnection> inner_;
  std::atomic<bool> closed_{false};
};

// One host side (connection handler and its services) and one client, joined by a socket pair.
class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    config::FolderEntry folder;
    folder.name = "Photos \"2024\"";
    folder.sync_key = kKey;
    folder.password = kPassword;
    folder.target_folder = (dir_.Path() / "dest" / "nested").string();
    config::HostConfig settings;
    settings.folders.push_back(folder);
    config_ = std::make_unique<config::SharedConfig>(settings, dir_.Path() / "host-config.json");
    services_.config = config_.get();
    services_.status = &status_;
    services_.history = &history_;
    services_.limits = {std::chrono::seconds(20), std::chrono::seconds(20),
                        std::chrono::seconds(20)};
    services_.computer_name = [] { return std::string("test-host"); };
  }

  // Runs the handler on `raw`, which arrived as `arrival` says, in a thread.
  void StartHandler(std::unique_ptr<transport::Connection> raw,
                    Arrival arrival = Arrival::client_speaks_first) {
    handler_done_ = std::async(std::launch::async,
                               [handler = ConnectionHandler(Identity(), services_),
                                raw = std::move(raw), arrival]() mutable {
                                 handler.Serve(std::move(raw), arrival);
                               });
  }

  // Starts the handler on one end of a fresh pair and the client handshake on the other.
  TestClient Connect() {
    auto pair = transport::MakeSocketPair();
    EXPECT_TRUE(pair.has_value());
    StartHandler(std::move(pair->first));
    auto client = TestClient::Over(std::move(pair->second));
    if (!client) {
      ADD_FAILURE() << client.error().Text();
      std::abort();
    }
    return std::move(*client);
  }

  // Starts the handler on the host's end of a fresh connection of `transport` and returns the
  // client's end.
  std::unique_ptr<transport::SocketConnection> ConnectRaw(Transport transport) {
    auto pair = transport::MakeSocketPair();
    if (!pair) std::abort();
    switch (transport) {
      case Transport::direct_tcp:
        StartHandler(std::move(pair->first), Arrival::client_speaks_first);
        break;
      case Transport::relay:
        StartHandler(std::move(pair->first), Arrival::waits_for_client);
        break;
      case Transport::data_channel:
        StartHandler(std::make_unique<DataChannelLike>(std::move(pair->first)),
                     Arrival::client_speaks_first);
        break;
    }
    pair->second->SetIdleTimeout(kSafetyNet);
    return std::move(pair->second);
  }

  // Waits for the handler to return, then checks that it left its slot and its folder free.
  void ExpectHandlerDoneAndLockFree() {
    ASSERT_EQ(handler_done_.wait_for(kSafetyNet), std::future_status::ready);
    EXPECT_TRUE(services_.slots.TryEnter(1).has_value());
    EXPECT_TRUE(services_.slots.TryClaim(kKey, Target()).has_value());
  }

  // The host closed the connection after its last reply.
  static void ExpectClosed(TestClient& client) {
    const auto next = client.ReadFrame();
    ASSERT_FALSE(next.has_value());
  }

  std::string Target() const { return (dir_.Path() / "dest" / "nested").string(); }

  // Lets `count` sessions run at once, as the configuration file would.
  void AllowSessions(std::int64_t count) {
    ASSERT_TRUE(config_->UpdateAndSave([count](config::HostConfig& record) -> Result<void> {
      record.max_sessions = count;
      return {};
    }));
  }

  // Reads the busy reply that the client gets instead of the answer to its hello.
  static void ExpectBusy(TestClient& client) {
    const auto frame = client.ReadFrame();
    ASSERT_TRUE(frame.has_value()) << frame.error().Text();
    ASSERT_EQ(frame->type, static_cast<std::uint8_t>(MsgType::MsgError));
    protocol::ErrorMessage busy;
    ASSERT_TRUE(protocol::DecodeJSON(frame->payload, busy).has_value());
    EXPECT_EQ(busy.message, kBusyText);
    ExpectClosed(client);
  }

  fs::path HistoryPath() const { return dir_.Path() / "host-history.jsonl"; }
  // What the sessions so far have recorded, once the writer has written it.
  std::vector<history::SessionRecord> Records() {
    history_.WaitUntilWritten();
    auto records = history::ReadHistory(HistoryPath(), "", 0);
    EXPECT_TRUE(records.has_value());
    return records.value_or(std::vector<history::SessionRecord>{});
  }

  testing::TempDir dir_;
  std::unique_ptr<config::SharedConfig> config_;
  status::HostStatus status_;
  history::HistoryWriter history_{HistoryPath()};
  SessionServices services_;
  std::future<void> handler_done_;
};

struct Refusal {
  const char* name;
  HelloMessage hello;
  std::string error_message;
  std::string_view recorded_reason;
  friend void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }
};

class AdmissionRefusals : public SessionTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(AdmissionRefusals, AnswerWithTheTextAndClose) {
  auto client = Connect();
  const auto reply = client.Authenticate(GetParam().hello);
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  EXPECT_FALSE(reply->success);
  EXPECT_EQ(reply->error_message, GetParam().error_message);
  EXPECT_EQ(reply->target_folder, "");
  EXPECT_EQ(reply->host_name, "");
  ExpectClosed(client);
  ExpectHandlerDoneAndLockFree();
  EXPECT_FALSE(fs::exists(Target()));

  // The attempt is in the history, with what the hello named but never its proof.
  const auto records = Records();
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].outcome, history::kRefused);
  EXPECT_EQ(records[0].reason, GetParam().recorded_reason);
  EXPECT_EQ(records[0].folder_key, GetParam().hello.sync_key);
  EXPECT_EQ(records[0].client_name, GetParam().hello.client_name);
  EXPECT_EQ(records[0].folder_name, "");
  EXPECT_EQ(records[0].transport, "Direct");
  std::ifstream file(HistoryPath());
  const std::string text(std::istreambuf_iterator<char>(file), {});
  EXPECT_THAT(text, Not(HasSubstr(GetParam().hello.auth_proof)));
  EXPECT_THAT(text, Not(HasSubstr(kPassword)));
}

HelloMessage WithMagic(std::string magic) {
  auto hello = MakeHello(kKey, kPassword, "laptop");
  hello.magic = std::move(magic);
  return hello;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AdmissionRefusals,
    ::testing::Values(
        Refusal{"MagicOneByteOff", WithMagic("VELMOR02"), "Protocol version mismatch",
                kReasonVersionMismatch},
        Refusal{"MagicShorter", WithMagic("VELMOR0"), "Protocol version mismatch",
                kReasonVersionMismatch},
        Refusal{"MagicLonger", WithMagic("VELMOR011"), "Protocol version mismatch",
                kReasonVersionMismatch},
        Refusal{"MagicLowerCase", WithMagic("velmor01"), "Protocol version mismatch",
                kReasonVersionMismatch},
        Refusal{"MagicMissing", WithMagic(""), "Protocol version mismatch",
                kReasonVersionMismatch},
        Refusal{"UnknownKey", MakeHello("VMK-0000-0000-0000-0000", kPassword, "laptop"),
                "Sync Key \"VMK-0000-0000-0000-0000\" is not registered on this Host",
                kReasonUnknownKey},
        Refusal{"KeyQuotedAsReceived", MakeHello(" a\"b\n", kPassword, "laptop"),
                "Sync Key \" a\\\"b\\n\" is not registered on this Host", kReasonUnknownKey},
        Refusal{"WrongPassword", MakeHello(kKey, "wrong", "laptop"),
                "Incorrect password for folder \"Photos \\\"2024\\\"\". Authentication "
                "rejected.",
                kReasonWrongProof},
        Refusal{"ProofForAnotherClientName", MakeHello(kKey, kPassword, "laptop", "desktop"),
                "Incorrect password for folder \"Photos \\\"2024\\\"\". Authentication "
                "rejected.",
                kReasonWrongProof}),
    [](const auto& info) { return std::string(info.param.name); });

struct Welcome {
  const char* name;
  HelloMessage hello;
  friend void PrintTo(const Welcome& w, std::ostream* os) { *os << w.name; }
};

class AdmissionWelcomes : public SessionTest, public ::testing::WithParamInterface<Welcome> {};

TEST_P(AdmissionWelcomes, CreateTheDestinationAndAnswerWithIt) {
  auto client = Connect();
  const auto reply = client.Authenticate(GetParam().hello);
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  EXPECT_EQ(*reply, (AuthResponseMessage{true, "", Target(), "test-host"}));
  EXPECT_TRUE(fs::is_directory(Target()));
  // The host now waits for the manifest; a client that leaves instead ends the session.
  client.Close();
  ExpectHandlerDoneAndLockFree();
}

HelloMessage WithVersion(std::int64_t version) {
  auto hello = MakeHello(kKey, kPassword, "laptop");
  hello.version = version;
  return hello;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AdmissionWelcomes,
    ::testing::Values(Welcome{"Exact", MakeHello(kKey, kPassword, "laptop")},
                      Welcome{"KeyInOtherCaseWithSpaces",
                              MakeHello("  vmk-0a1b-2c3d-4e5f-6071\t", kPassword, "laptop")},
                      Welcome{"AnyVersion", WithVersion(-7)}, Welcome{"NoVersion", WithVersion(0)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, ANameThatCannotBeReadIsLeftOut) {
  services_.computer_name = [] { return std::string(); };
  auto client = Connect();
  const auto reply = client.Authenticate(MakeHello(kKey, kPassword, "laptop"));
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  EXPECT_EQ(*reply, (AuthResponseMessage{true, "", Target(), ""}));
  client.Close();
  ExpectHandlerDoneAndLockFree();
}

TEST_F(SessionTest, ADestinationThatIsAFileIsRefused) {
  fs::create_directories(dir_.Path() / "dest");
  dir_.Write("dest/nested", "not a directory");
  auto client = Connect();
  const auto reply = client.Authenticate(MakeHello(kKey, kPassword, "laptop"));
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  EXPECT_FALSE(reply->success);
  EXPECT_EQ(reply->error_message,
            "Could not access target folder on host: mkdir " + Target() + ": Not a directory");
  ExpectClosed(client);
  ExpectHandlerDoneAndLockFree();
}

TEST_F(SessionTest, ASecondClientIsToldTheHostIsBusy) {
  // A running session holds the only slot; the newcomer must be answered without being read.
  auto running = services_.slots.TryEnter(1);
  ASSERT_TRUE(running.has_value());
  auto client = Connect();
  ExpectBusy(client);
  ASSERT_EQ(handler_done_.wait_for(kSafetyNet), std::future_status::ready);
  // The refusal must not have released the running session's slot.
  EXPECT_FALSE(services_.slots.TryEnter(1).has_value());
  // Nothing was read from the newcomer, so its record names no folder and no client.
  const auto records = Records();
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].outcome, history::kRefused);
  EXPECT_EQ(records[0].reason, kReasonBusy);
  EXPECT_EQ(records[0].folder_key, "");
}

TEST_F(SessionTest, WithRoomForMoreSessionsAnotherFolderIsAdmittedWhileOneRuns) {
  AllowSessions(2);
  const auto other_slot = services_.slots.TryEnter(2);
  const auto other_folder = services_.slots.TryClaim("VMK-OTHER", dir_.Path() / "music");
  ASSERT_TRUE(other_slot && other_folder);
  auto client = Connect();
  const auto reply = client.Authenticate(MakeHello(kKey, kPassword, "laptop"));
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  EXPECT_TRUE(reply->success) << reply->error_message;
  // The running session's slot and folder are still its own.
  EXPECT_FALSE(services_.slots.TryEnter(2));
}

// A folder that a running session (or its versions cleanup) uses, or whose destination lies
// inside or around that one's, is refused as busy once the hello has named it and proved the
// password; the record names the folder.
TEST_F(SessionTest, AFolderInUseIsBusyOnceTheHelloNamesIt) {
  AllowSessions(4);
  const std::pair<const char*, fs::path> running[] = {
      {kKey, dir_.Path() / "moved"},                       // the same folder, moved meanwhile
      {"VMK-OTHER", Target()},                             // the same directory
      {"VMK-OTHER", dir_.Path() / "dest"},                 // around it
      {"VMK-OTHER", fs::path(Target()) / "sub" / "inner"}  // inside it
  };
  std::size_t refused = 0;
  for (const auto& [key, destination] : running) {
    SCOPED_TRACE(destination.string());
    const auto claim = services_.slots.TryClaim(key, destination);
    ASSERT_TRUE(claim);
    auto client = Connect();
    ASSERT_TRUE(client.SendHello(MakeHello(kKey, kPassword, "laptop")));
    ExpectBusy(client);
    ASSERT_EQ(handler_done_.wait_for(kSafetyNet), std::future_status::ready);
    EXPECT_TRUE(services_.slots.TryEnter(1)) << "the refused connection kept its slot";
    ++refused;
    const auto records = Records();
    ASSERT_EQ(records.size(), refused);
    EXPECT_EQ(records.back().reason, kReasonBusy);
    EXPECT_EQ(records.back().folder_key, kKey);
    EXPECT_EQ(records.back().client_name, "laptop");
  }
  // Nothing was made for a refused folder.
  EXPECT_FALSE(fs::exists(Target() + "/.velmora-versions"));
}

TEST_F(SessionTest, AWrongPasswordIsRefusedAsSuchEvenWhileTheFolderIsInUse) {
  AllowSessions(2);
  const auto claim = services_.slots.TryClaim(kKey, Target());
  ASSERT_TRUE(claim);
  auto client = Connect();
  const auto reply = client.Authenticate(MakeHello(kKey, "guess", "laptop"));
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  EXPECT_FALSE(reply->success);
  EXPECT_THAT(reply->error_message, HasSubstr("Incorrect password"));
}

// Two sessions on two folders through the real handler at the same moment: each of them saves
// its folder's stamp, shows its progress and banner, queues its record and writes its console
// line while the other does the same (the sanitised builds watch every one of these).
TEST_F(SessionTest, TwoSessionsOnTwoFoldersRunSideBySide) {
  constexpr const char* kOtherKey = "VMK-9999-8888-7777-6666";
  AllowSessions(2);
  ASSERT_TRUE(config_->UpdateAndSave([&](config::HostConfig& record) -> Result<void> {
    record.folders.push_back({.name = "Other",
                              .sync_key = kOtherKey,
                              .target_folder = (dir_.Path() / "other").string(),
                              .password = kPassword,
                              .password_chosen = true});
    return {};
  }));
  const std::unique_ptr<std::FILE, decltype(&std::fclose)> console{std::tmpfile(), &std::fclose};
  services_.console = console.get();

  std::latch together(2);
  const auto session = [&](const char* key) {
    auto pair = transport::MakeSocketPair();
    ASSERT_TRUE(pair.has_value());
    auto handler = std::async(std::launch::async, [this, raw = std::move(pair->first)]() mutable {
      ConnectionHandler(Identity(), services_).Serve(std::move(raw), Arrival::client_speaks_first);
    });
    auto client = TestClient::Over(std::move(pair->second));
    ASSERT_TRUE(client.has_value()) << client.error().Text();
    const auto welcome = client->Authenticate(MakeHello(key, kPassword, key));
    ASSERT_TRUE(welcome.has_value() && welcome->success);
    const std::string content(700 * 1024, key[4]);
    const auto file = testing::FileEntryFor("f.bin", content, 1);
    ASSERT_TRUE(client->Send(MsgType::MsgManifest, protocol::ManifestMessage{{file}, {}, file.size}));
    ASSERT_TRUE(client->Read<protocol::SyncPlanResponse>(MsgType::MsgSyncPlan).has_value());
    // Both are admitted and planned before either sends its file.
    together.arrive_and_wait();
    ASSERT_TRUE(client->SendFile(file, content));
    const auto ack = client->Read<protocol::FileAckMessage>(MsgType::MsgFileAck);
    ASSERT_TRUE(ack.has_value() && ack->success);
    ASSERT_TRUE(client->SendTransferDone());
    const auto summary = client->Read<protocol::SummaryMessage>(MsgType::MsgSummary);
    ASSERT_TRUE(summary.has_value() && summary->success);
    ASSERT_EQ(handler.wait_for(kSafetyNet), std::future_status::ready);
  };
  {
    std::jthread first([&] { session(kKey); });
    std::jthread second([&] { session(kOtherKey); });
  }

  EXPECT_EQ(fs::file_size(fs::path(Target()) / "f.bin"), 700U * 1024);
  EXPECT_EQ(fs::file_size(dir_.Path() / "other" / "f.bin"), 700U * 1024);
  for (const char* key : {kKey, kOtherKey}) {
    EXPECT_THAT(config_->FindFolder(key)->last_sync, Not(::testing::IsEmpty())) << key;
  }
  std::fflush(console.get());
  std::rewind(console.get());
  std::vector<std::string> lines;
  for (std::array<char, 512> line{}; std::fgets(line.data(), line.size(), console.get());) {
    lines.emplace_back(line.data());
  }
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_THAT(lines, ::testing::UnorderedElementsAre(HasSubstr("folder \"Photos \\\"2024\\\"\""),
                                                     HasSubstr("folder \"Other\"")));
  const auto records = Records();
  ASSERT_EQ(records.size(), 2U);
  EXPECT_EQ(records[0].outcome, history::kSummarySent);
  EXPECT_EQ(records[1].outcome, history::kSummarySent);
  EXPECT_TRUE(status_.RunningSessions().empty());
}

TEST_F(SessionTest, AnUnreadableHelloIsDroppedWithoutAReply) {
  auto client = Connect();
  const std::string not_json = "{\"magic\": ";
  ASSERT_TRUE(protocol::WriteFrame(client.Connection(), MsgType::MsgHello,
                                   std::as_bytes(std::span(not_json)))
                  .has_value());
  ExpectClosed(client);
  ExpectHandlerDoneAndLockFree();
  // A hello that never decoded is no attempt worth recording (a port scan sends such things).
  EXPECT_TRUE(Records().empty());
}

// Before its hello has been answered a peer has proved nothing, so it may not send more than a
// hello can take: a longer frame is dropped unread. The same hello, padded with white space to
// the largest length allowed, is still answered.
TEST_F(SessionTest, AHelloFrameLongerThanTheLimitIsDroppedUnread) {
  for (const std::uint32_t length : {kMaxHelloFrameLength, kMaxHelloFrameLength + 1}) {
    SCOPED_TRACE(length);
    auto client = Connect();
    std::string payload = protocol::EncodeJSON(MakeHello(kKey, kPassword, "laptop"));
    payload.resize(length - 1, ' ');
    // The host may close before the last bytes are taken.
    (void)protocol::WriteFrame(client.Connection(), MsgType::MsgHello,
                               std::as_bytes(std::span(payload)));
    if (length <= kMaxHelloFrameLength) {
      const auto reply = client.ReadAuthResponse();
      ASSERT_TRUE(reply.has_value()) << reply.error().Text();
      EXPECT_TRUE(reply->success);
      client.Close();
    } else {
      ExpectClosed(client);
    }
    ExpectHandlerDoneAndLockFree();
  }
}

TEST_F(SessionTest, AFrameOfAnotherTypeIsDroppedWithoutAReply) {
  auto client = Connect();
  ASSERT_TRUE(
      protocol::WriteJSON(client.Connection(), MsgType::MsgManifest, protocol::ManifestMessage{})
          .has_value());
  ExpectClosed(client);
  ExpectHandlerDoneAndLockFree();
}

// A peer stalled in any stage before or inside its session is cut off once the stage has
// outlived its limit, on every transport, also one whose own time limits do nothing (a data
// channel): the lock is free for others again. A trickling peer keeps each pause short, so only
// a bound on the whole stage ends it.
enum class Stage { first_byte, handshake, hello, session };

struct Stalled {
  Transport transport;
  Stage stage;
  bool trickles;
};

class StageLimits : public SessionTest, public ::testing::WithParamInterface<Stalled> {};

TEST_P(StageLimits, APeerStalledInTheStageIsCutOffAtItsLimit) {
  constexpr auto kLimit = std::chrono::milliseconds(200);
  // Long enough to outlast the limit many times over.
  constexpr int kTrickledBytes = 60;
  services_.limits = {kLimit, kLimit, kLimit};
  const auto [transport, stage, trickles] = GetParam();

  // Before the connection: the host may start the first stage's clock while it is made.
  const auto start = transport::Clock::now();
  auto peer = ConnectRaw(transport);
  std::optional<TestClient> client;
  transport::Connection* channel = peer.get();
  if (stage == Stage::handshake) {
    // A TLS handshake record header announcing a long body.
    const std::byte header[] = {std::byte{0x16}, std::byte{0x03}, std::byte{0x01}, std::byte{0x02},
                                std::byte{0x00}};
    ASSERT_TRUE(channel->Write(header).has_value());
  } else if (stage == Stage::hello || stage == Stage::session) {
    auto over = TestClient::Over(std::move(peer));
    ASSERT_TRUE(over.has_value()) << over.error().Text();
    client.emplace(std::move(*over));
    channel = &client->Connection();
  }
  if (stage == Stage::hello) {
    // A hello frame that announces a large payload.
    const std::byte header[] = {std::byte{0}, std::byte{0}, std::byte{4}, std::byte{0},
                                std::byte{static_cast<std::uint8_t>(MsgType::MsgHello)}};
    ASSERT_TRUE(channel->Write(header).has_value());
  }
  if (stage == Stage::session) {
    const auto welcome = client->Authenticate(MakeHello(kKey, kPassword, "laptop"));
    ASSERT_TRUE(welcome.has_value() && welcome->success);
    const auto file = testing::FileEntryFor("a.txt", "a", 1);
    ASSERT_TRUE(client->Send(MsgType::MsgManifest, protocol::ManifestMessage{{file}, {}, 1}));
    ASSERT_TRUE(client->Read<protocol::SyncPlanResponse>(MsgType::MsgSyncPlan).has_value());
    // Silent from here: the host waits for the first file.
  }

  bool ended_while_trickling = !trickles;
  if (trickles) {
    // White space: a hello is decoded as it arrives, and any other byte would end it at once.
    const std::byte one[] = {std::byte{' '}};
    for (int i = 0; i < kTrickledBytes; ++i) {
      if (handler_done_.wait_for(kLimit / 4) == std::future_status::ready) break;
      // A write can fail on the host's close a moment before the handler has returned.
      if (!channel->Write(one)) break;
    }
    ended_while_trickling =
        handler_done_.wait_for(kSafetyNet / 10) == std::future_status::ready;
  }
  ASSERT_EQ(handler_done_.wait_for(kSafetyNet), std::future_status::ready);
  EXPECT_GE(transport::Clock::now() - start, kLimit);
  EXPECT_TRUE(ended_while_trickling);
  channel->Close();
  ExpectHandlerDoneAndLockFree();
  // A session cut off for silence did not complete, whatever the transport said at its close.
  EXPECT_EQ(config_->FindFolder(kKey)->last_sync, "");
}

std::vector<Stalled> AllStalls() {
  std::vector<Stalled> stalls;
  for (Transport transport : {Transport::direct_tcp, Transport::relay, Transport::data_channel}) {
    // A relay connection waits for its client however long it takes: see below.
    if (transport != Transport::relay) stalls.push_back({transport, Stage::first_byte, false});
    stalls.push_back({transport, Stage::handshake, false});
    stalls.push_back({transport, Stage::handshake, true});
    stalls.push_back({transport, Stage::hello, false});
    stalls.push_back({transport, Stage::hello, true});
    stalls.push_back({transport, Stage::session, false});
  }
  return stalls;
}

std::string StallName(const ::testing::TestParamInfo<Stalled>& info) {
  constexpr std::array<const char*, 4> kStages = {"FirstByte", "Handshake", "Hello", "Session"};
  return std::string(NameOf(info.param.transport)) +
         kStages.at(static_cast<std::size_t>(info.param.stage)) +
         (info.param.trickles ? "Trickled" : "Silent");
}

INSTANTIATE_TEST_SUITE_P(Table, StageLimits, ::testing::ValuesIn(AllStalls()), StallName);

// A relay connection is made before its client comes through the relay; the silence until then
// is not part of the handshake, whose limit starts at the first byte.
TEST_F(SessionTest, ARelayConnectionWaitsForItsClientAsLongAsItTakes) {
  services_.limits.handshake = std::chrono::milliseconds(100);
  auto peer = ConnectRaw(Transport::relay);
  EXPECT_EQ(handler_done_.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  auto client = TestClient::Over(std::move(peer));
  ASSERT_TRUE(client.has_value()) << client.error().Text();
  const auto reply = client->Authenticate(MakeHello(kKey, kPassword, "laptop"));
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  EXPECT_TRUE(reply->success);
  client->Close();
  ExpectHandlerDoneAndLockFree();
}

}  // namespace
}  // namespace velmora::session
