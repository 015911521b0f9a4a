// Whole syncs over WebRTC: an independent offering peer (aiortc) posts its offer through a
// coordination server in this process, the host answers, and the reference client runs its
// session through the peer's data channel; directly, and with the peer forced onto a real TURN
// server over UDP and over TCP.
//
// aiortc and the host's stack both ignore loopback candidates, so each case gives its network
// namespace a veth pair whose two ends carry the addresses the peers use.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fakes/coordination_recorder.h"
#include "fakes/fake_relay.h"
#include "protocol/codec.h"
#include "support/host_process.h"
#include "support/test_client.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using fakes::CoordinationRecorder;
using fakes::HTTPResponse;
using nlohmann::json;

constexpr int kHostPort = 18420;
constexpr int kBridgePort = 18500;
constexpr const char* kKey = "VMK-0A1B-2C3D-4E5F-6071";
constexpr const char* kPassword = "s3cret pass";
constexpr const char* kServerIP = "10.99.0.1";  // the relay server address's IPv4 part
constexpr const char* kRelayServer = "10.99.0.1:3478";
constexpr const char* kTurnUser = "velmora";
constexpr const char* kTurnPassword = "0123456789abcdefghijkl";

std::string Slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The coordination server's side of signalling: it returns the peer's offer to the host's
// polls once the peer has made it.
class Signalling {
 public:
  void SetOffer(std::string offer) {
    std::lock_guard lock(mutex_);
    offer_ = std::move(offer);
  }
  HTTPResponse Reply(const json& body) {
    if (body.value("action", "") != "signal_poll_offer") return {.body = R"({"ok":true})"};
    std::lock_guard lock(mutex_);
    if (offer_.empty()) return {.body = R"({"ok":true,"has_offer":false})"};
    return {.body = json{{"ok", true},
                         {"has_offer", true},
                         {"sync_key", kKey},
                         {"request_id", "req-1"},
                         {"offer", offer_}}
                        .dump()};
  }

 private:
  std::mutex mutex_;
  std::string offer_;
};

class WebRTCE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::system("ip link add vlm0 type veth peer name vlm1 && "
                          "ip addr add 10.99.0.1/24 dev vlm0 && ip addr add 10.99.0.2/24 dev vlm1 "
                          "&& ip link set vlm0 up && ip link set vlm1 up"),
              0);
    auto server = CoordinationRecorder::Start(
        dir_.Path() / "ca", [this](const json& body) { return signalling_.Reply(body); });
    ASSERT_TRUE(server) << server.error().Text();
    server_ = std::move(*server);

    source_ = dir_.Path() / "source";
    target_ = dir_.Path() / "mirror";
    fs::create_directories(source_ / "sub");
    std::ofstream(source_ / "a.txt") << "alpha";
    std::ofstream(source_ / "sub" / "big.bin", std::ios::binary)
        << std::string(3 * 1024 * 1024 + 17, 'x');
    password_file_ = dir_.Write("password.txt", std::string(kPassword) + "\n");

    const json folder = {{"id", kKey},
                         {"name", "Docs"},
                         {"sync_key", kKey},
                         {"password_enc", kPassword},
                         {"target_folder", target_.string()}};
    config_ = {
        {"folders", json::array({folder})},  {"server_url", server_->URL()},
        {"listen_port", kHostPort},          {"relay_server_address", kRelayServer},
        {"turn_username", kTurnUser},        {"turn_password_enc", kTurnPassword},
        {"public_stun_server", kRelayServer}};
    StartHost();
  }

  void StartHost() {
    host_.reset();
    auto host = StartHeadlessHost(dir_, config_.dump());
    ASSERT_TRUE(host) << host.error().Text();
    host_.emplace(std::move(*host));
  }

  // A TURN server with one static user on the namespace's veth address; returns once it has
  // set up its listeners.
  void StartTURNServer() {
    auto turn = HostProcess::SpawnWithInput(
        {"/usr/bin/turnserver", "-n", fmt::format("--listening-ip={}", kServerIP),
         fmt::format("--relay-ip={}", kServerIP), "--listening-port=3478", "--lt-cred-mech",
         fmt::format("--user={}:{}", kTurnUser, kTurnPassword), "--realm=velmora.test", "--no-tls",
         "--no-dtls", "--no-cli", "--log-file=stdout", "--simple-log",
         fmt::format("--pidfile={}", (dir_.Path() / "turn.pid").string()),
         fmt::format("--userdb={}", (dir_.Path() / "turndb").string())},
        dir_.Path() / "turn-stderr.txt");
    ASSERT_TRUE(turn) << turn.error().Text();
    turn_.emplace(std::move(*turn));
    // The last line of its start-up, after every listener is open.
    while (auto line = turn_->ReadLine()) {
      if (line->find("DB connection success") != std::string::npos) return;
    }
    FAIL() << "the TURN server did not start: " << turn_->StderrText();
  }

  // Starts the offering peer and carries its offer and the host's answer; returns once the
  // data channel is open.
  void ConnectPeer(std::vector<std::string> extra_args = {}) {
    std::vector<std::string> argv{"/usr/bin/python3", VELMORA_WEBRTC_OFFERER, "--bridge-port",
                                  std::to_string(kBridgePort)};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    auto peer = HostProcess::SpawnWithInput(argv, dir_.Path() / "peer-stderr.txt");
    ASSERT_TRUE(peer) << peer.error().Text();
    peer_.emplace(std::move(*peer));
    auto offer = peer_->ReadLine();
    ASSERT_TRUE(offer) << peer_->StderrText();
    signalling_.SetOffer(*offer);
    ASSERT_TRUE(server_->WaitFor("signal_post_answer", 1)) << host_->StderrText();
    answer_ = server_->BodiesOf("signal_post_answer").front()["answer"];
    ASSERT_TRUE(peer_->WriteLine(answer_));
    ASSERT_EQ(peer_->ReadLine(std::chrono::seconds(60)), "open") << host_->StderrText();
  }

  // Mirrors the source folder through the peer's bridge with the reference client.
  void SyncThroughPeer() {
    auto send = HostProcess::SpawnWithInput(
        {VELMORA_SEND_BINARY, source_.string(), fmt::format("127.0.0.1:{}", kBridgePort), "--key",
         kKey, "--password-file", password_file_.string(), "--name", "webrtc-peer"},
        dir_.Path() / "send-stderr.txt");
    ASSERT_TRUE(send) << send.error().Text();
    const auto exit = send->WaitExit(std::chrono::seconds(120));
    ASSERT_TRUE(exit && exit->code == 0) << send->StderrText() << peer_->StderrText();

    EXPECT_EQ(Slurp(target_ / "a.txt"), "alpha");
    EXPECT_EQ(fs::file_size(target_ / "sub" / "big.bin"), 3u * 1024 * 1024 + 17);
    // Every WebRTC session reports the relay server as its remote address, whatever path ICE
    // took, and so is labelled as relayed.
    const auto line = host_->ReadLine(std::chrono::seconds(30));
    ASSERT_TRUE(line) << host_->StderrText();
    EXPECT_NE(line->find(fmt::format("completed from {} (Transferred 2 files", kServerIP)),
              std::string::npos)
        << *line;
  }

  void TearDown() override {
    peer_.reset();
    turn_.reset();
    host_.reset();
    (void)std::system("ip link del vlm0");
  }

  TempDir dir_;
  json config_;
  Signalling signalling_;
  std::unique_ptr<CoordinationRecorder> server_;
  fs::path source_, target_, password_file_;
  std::optional<HostProcess> host_;
  std::optional<HostProcess> turn_;
  std::optional<HostProcess> peer_;
  std::string answer_;
};

TEST_F(WebRTCE2E, WholeSyncOverADirectPath) {
  ASSERT_NO_FATAL_FAILURE(ConnectPeer());
  ASSERT_NO_FATAL_FAILURE(SyncThroughPeer());
}

TEST_F(WebRTCE2E, WholeSyncThroughTURNOverUDP) {
  ASSERT_NO_FATAL_FAILURE(StartTURNServer());
  ASSERT_NO_FATAL_FAILURE(
      ConnectPeer({"--turn", kRelayServer, "--turn-transport", "udp", "--turn-user", kTurnUser,
                   "--turn-password", kTurnPassword}));
  EXPECT_NE(answer_.find("typ relay"), std::string::npos) << "the host gathered no TURN candidate";
  ASSERT_NO_FATAL_FAILURE(SyncThroughPeer());
}

TEST_F(WebRTCE2E, WholeSyncThroughTURNOverTCP) {
  ASSERT_NO_FATAL_FAILURE(StartTURNServer());
  ASSERT_NO_FATAL_FAILURE(
      ConnectPeer({"--turn", kRelayServer, "--turn-transport", "tcp", "--turn-user", kTurnUser,
                   "--turn-password", kTurnPassword}));
  ASSERT_NO_FATAL_FAILURE(SyncThroughPeer());
}

// A peer that knows the folder's key opens a channel and trickles its hello a byte every two
// seconds, for as long as the path stays up. It holds the session lock only until the hello's
// limit (30 s from the end of its handshake) has passed: a direct client that asks at each pause
// is told the host is busy until then, and is admitted after.
TEST_F(WebRTCE2E, AHelloTrickledOverAChannelHoldsTheLockOnlyUntilItsLimit) {
  ASSERT_NO_FATAL_FAILURE(ConnectPeer());
  auto trickler = TestClient::Connect(kBridgePort);
  ASSERT_TRUE(trickler.has_value()) << trickler.error().Text() << peer_->StderrText();
  const auto handshake_done = std::chrono::steady_clock::now();
  // A hello frame that announces far more than will ever come.
  const std::byte header[] = {std::byte{0}, std::byte{0}, std::byte{4}, std::byte{0},
                              std::byte{static_cast<std::uint8_t>(protocol::MsgType::MsgHello)}};
  ASSERT_TRUE(trickler->Connection().Write(header).has_value());

  std::optional<std::chrono::steady_clock::duration> admitted_after;
  int busy_replies = 0;
  for (int i = 0; i < 45 && !admitted_after; ++i) {
    // The pace of the trickle, not an ordering.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Once the host has let it go, the peer may or may not have noticed yet.
    // White space, which the host's decoder reads on; any other byte would end the hello.
    (void)trickler->Connection().Write(std::array{std::byte{' '}});
    auto direct = TestClient::Connect(kHostPort);
    ASSERT_TRUE(direct.has_value()) << direct.error().Text();
    const auto reply = direct->Authenticate(MakeHello(kKey, kPassword, "direct"));
    if (reply && reply->success) {
      admitted_after = std::chrono::steady_clock::now() - handshake_done;
    } else {
      ASSERT_FALSE(reply.has_value()) << reply->error_message;
      ASSERT_THAT(reply.error().Text(), ::testing::HasSubstr(
                                            "Host is busy: another sync session is in progress"));
      ++busy_replies;
    }
  }
  ASSERT_TRUE(admitted_after.has_value()) << "the trickling peer kept the lock";
  std::printf("a direct client was admitted %.1f s after the trickling peer's handshake\n",
              std::chrono::duration<double>(*admitted_after).count());
  // It did hold the lock while it trickled: about 30 s at one question every 2 s.
  EXPECT_GE(busy_replies, 10);
}

// Sessions of every transport side by side: with room for three, a direct client and a relayed
// one are each in the middle of their sessions while the reference client mirrors its folder
// over the data channel; then both finish too.
TEST_F(WebRTCE2E, DirectRelayAndDataChannelSessionsRunSideBySide) {
  constexpr const char* kDirectKey = "VMK-D1D1-0000-0000-0001";
  constexpr const char* kRelayedKey = "VMK-7E7E-0000-0000-0002";
  auto relay = fakes::FakeRelay::Start();
  ASSERT_TRUE(relay) << relay.error().Text();
  config_["max_sessions"] = 3;
  config_["relay_address"] = (*relay)->Address();
  for (const auto& [key, name] : {std::pair{kDirectKey, "direct"}, {kRelayedKey, "relayed"}}) {
    config_["folders"].push_back({{"id", key},
                                  {"name", name},
                                  {"sync_key", key},
                                  {"password_enc", kPassword},
                                  {"target_folder", (dir_.Path() / name).string()}});
  }
  ASSERT_NO_FATAL_FAILURE(StartHost());
  ASSERT_TRUE((*relay)->WaitForJoins(3));

  const auto begin = [](TestClient& client, const char* key, const protocol::FileEntry& file) {
    const auto welcome = client.Authenticate(MakeHello(key, kPassword, key));
    ASSERT_TRUE(welcome && welcome->success)
        << (welcome ? welcome->error_message : welcome.error().Text());
    ASSERT_TRUE(client.Send(protocol::MsgType::MsgManifest,
                            protocol::ManifestMessage{{file}, {}, file.size}));
    ASSERT_TRUE(client.Read<protocol::SyncPlanResponse>(protocol::MsgType::MsgSyncPlan));
  };
  const auto finish = [](TestClient& client, const protocol::FileEntry& file,
                         std::string_view content) {
    ASSERT_TRUE(client.SendFile(file, content));
    const auto ack = client.Read<protocol::FileAckMessage>(protocol::MsgType::MsgFileAck);
    ASSERT_TRUE(ack && ack->success);
    ASSERT_TRUE(client.SendTransferDone());
    const auto summary = client.Read<protocol::SummaryMessage>(protocol::MsgType::MsgSummary);
    ASSERT_TRUE(summary && summary->success);
  };
  const std::string content = "side by side";
  const auto file = FileEntryFor("note.txt", content, 1'700'000'000'000'000'000);

  auto direct = TestClient::Connect(kHostPort);
  ASSERT_TRUE(direct) << direct.error().Text();
  ASSERT_NO_FATAL_FAILURE(begin(*direct, kDirectKey, file));
  auto raw = (*relay)->JoinAsClient(kRelayedKey, kPassword);
  ASSERT_TRUE(raw) << raw.error().Text();
  auto relayed = TestClient::Over(std::move(*raw));
  ASSERT_TRUE(relayed) << relayed.error().Text();
  ASSERT_NO_FATAL_FAILURE(begin(*relayed, kRelayedKey, file));

  ASSERT_NO_FATAL_FAILURE(ConnectPeer());
  ASSERT_NO_FATAL_FAILURE(SyncThroughPeer());

  ASSERT_NO_FATAL_FAILURE(finish(*direct, file, content));
  ASSERT_NO_FATAL_FAILURE(finish(*relayed, file, content));
  EXPECT_EQ(Slurp(dir_.Path() / "direct" / "note.txt"), content);
  EXPECT_EQ(Slurp(dir_.Path() / "relayed" / "note.txt"), content);
}

}  // namespace
}  // namespace velmora::testing
