#include "session/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "protocol/codec.h"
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
    services_.limits = {std::chrono::seconds(20), std::chrono::seconds(20),
                        std::chrono::seconds(20)};
    services_.computer_name = [] { return std::string("test-host"); };
  }

  // Runs the handler (the accepted-connection path when `accepted`) on `raw` in a thread.
  void StartHandler(std::unique_ptr<transport::Connection> raw, bool accepted = false) {
    handler_done_ =
        std::async(std::launch::async, [handler = ConnectionHandler(Identity(), services_),
                                        raw = std::move(raw), accepted]() mutable {
          if (accepted) {
            handler.HandleAccepted(std::move(raw));
          } else {
            handler(std::move(raw));
          }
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

  // Starts the handler on one end of a fresh pair and returns the other, raw end.
  std::unique_ptr<transport::SocketConnection> ConnectRaw(bool accepted) {
    auto pair = transport::MakeSocketPair();
    if (!pair) std::abort();
    StartHandler(std::move(pair->first), accepted);
    pair->second->SetIdleTimeout(kSafetyNet);
    return std::move(pair->second);
  }

  // Waits for the handler to return, then checks that it left the session lock free.
  void ExpectHandlerDoneAndLockFree() {
    ASSERT_EQ(handler_done_.wait_for(kSafetyNet), std::future_status::ready);
    EXPECT_TRUE(services_.session_lock.try_lock());
    services_.session_lock.unlock();
  }

  // The host closed the connection after its last reply.
  static void ExpectClosed(TestClient& client) {
    const auto next = client.ReadFrame();
    ASSERT_FALSE(next.has_value());
  }

  std::string Target() const { return (dir_.Path() / "dest" / "nested").string(); }

  testing::TempDir dir_;
  std::unique_ptr<config::SharedConfig> config_;
  status::HostStatus status_;
  SessionServices services_;
  std::future<void> handler_done_;
};

struct Refusal {
  const char* name;
  HelloMessage hello;
  std::string error_message;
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
}

HelloMessage WithMagic(std::string magic) {
  auto hello = MakeHello(kKey, kPassword, "laptop");
  hello.magic = std::move(magic);
  return hello;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AdmissionRefusals,
    ::testing::Values(
        Refusal{"MagicOneByteOff", WithMagic("VELMOR02"), "Protocol version mismatch"},
        Refusal{"MagicShorter", WithMagic("VELMOR0"), "Protocol version mismatch"},
        Refusal{"MagicLonger", WithMagic("VELMOR011"), "Protocol version mismatch"},
        Refusal{"MagicLowerCase", WithMagic("velmor01"), "Protocol version mismatch"},
        Refusal{"MagicMissing", WithMagic(""), "Protocol version mismatch"},
        Refusal{"UnknownKey", MakeHello("VMK-0000-0000-0000-0000", kPassword, "laptop"),
                "Sync Key \"VMK-0000-0000-0000-0000\" is not registered on this Host"},
        Refusal{"KeyQuotedAsReceived", MakeHello(" a\"b\n", kPassword, "laptop"),
                "Sync Key \" a\\\"b\\n\" is not registered on this Host"},
        Refusal{"WrongPassword", MakeHello(kKey, "wrong", "laptop"),
                "Incorrect password for folder \"Photos \\\"2024\\\"\". Authentication "
                "rejected."},
        Refusal{"ProofForAnotherClientName", MakeHello(kKey, kPassword, "laptop", "desktop"),
                "Incorrect password for folder \"Photos \\\"2024\\\"\". Authentication "
                "rejected."}),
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
  // A running session holds the lock; the newcomer must be answered without being read.
  services_.session_lock.lock();
  auto client = Connect();
  const auto frame = client.ReadFrame();
  ASSERT_TRUE(frame.has_value()) << frame.error().Text();
  ASSERT_EQ(frame->type, static_cast<std::uint8_t>(MsgType::MsgError));
  protocol::ErrorMessage busy;
  ASSERT_TRUE(protocol::DecodeJSON(frame->payload, busy).has_value());
  EXPECT_EQ(busy.message, kBusyText);
  ExpectClosed(client);
  ASSERT_EQ(handler_done_.wait_for(kSafetyNet), std::future_status::ready);
  // The refusal must not have released the running session's lock.
  EXPECT_FALSE(services_.session_lock.try_lock());
  services_.session_lock.unlock();
}

TEST_F(SessionTest, AnUnreadableHelloIsDroppedWithoutAReply) {
  auto client = Connect();
  const std::string not_json = "{\"magic\": ";
  ASSERT_TRUE(protocol::WriteFrame(client.Connection(), MsgType::MsgHello,
                                   std::as_bytes(std::span(not_json)))
                  .has_value());
  ExpectClosed(client);
  ExpectHandlerDoneAndLockFree();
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

TEST_F(SessionTest, APeerSilentAfterTheHandshakeReleasesTheLock) {
  services_.limits.hello = std::chrono::milliseconds(100);
  auto client = Connect();
  // The client says nothing; the host gives up on its own and frees the lock for others.
  ExpectClosed(client);
  ExpectHandlerDoneAndLockFree();
}

TEST_F(SessionTest, APeerSilentInTheHandshakeIsDropped) {
  services_.limits.handshake = std::chrono::milliseconds(100);
  auto peer = ConnectRaw(false);
  // The first byte of a handshake record, and then nothing.
  const std::byte first[] = {std::byte{0x16}};
  ASSERT_TRUE(peer->Write(first).has_value());
  std::byte buf[64];
  EXPECT_FALSE(peer->Read(buf).has_value()) << "no bytes expected, only the close";
  ExpectHandlerDoneAndLockFree();
}

// A peer that sends a byte now and then, each within the limit, must still be dropped once the
// whole stage has taken longer than its limit: it holds every other client off as busy.
struct Trickle {
  const char* name;
  bool after_handshake;  // trickles the hello (else the TLS handshake itself)
  friend void PrintTo(const Trickle& t, std::ostream* os) { *os << t.name; }
};

class TrickledStages : public SessionTest, public ::testing::WithParamInterface<Trickle> {};

TEST_P(TrickledStages, EndWhenTheWholeStageOutlastsItsLimit) {
  constexpr auto kLimit = std::chrono::milliseconds(200);
  constexpr auto kPace = kLimit / 4;
  // Long enough to outlast the limit many times over, so only a bound on the whole stage ends it.
  constexpr int kBytes = 60;
  services_.limits.handshake = kLimit;
  services_.limits.hello = kLimit;

  std::optional<TestClient> client;
  std::unique_ptr<transport::SocketConnection> raw;
  transport::Connection* channel = nullptr;
  if (GetParam().after_handshake) {
    client.emplace(Connect());
    channel = &client->Connection();
    // A hello frame that announces a large payload, of which one byte comes at a time.
    const std::byte header[] = {std::byte{0}, std::byte{0}, std::byte{4}, std::byte{0},
                                std::byte{static_cast<std::uint8_t>(MsgType::MsgHello)}};
    ASSERT_TRUE(channel->Write(header).has_value());
  } else {
    // A TLS handshake record header announcing a long body, then the body byte by byte.
    raw = ConnectRaw(false);
    channel = raw.get();
    const std::byte header[] = {std::byte{0x16}, std::byte{0x03}, std::byte{0x01}, std::byte{0x02},
                                std::byte{0x00}};
    ASSERT_TRUE(channel->Write(header).has_value());
  }
  const std::byte one[] = {std::byte{'x'}};
  // The host ends the stage by closing the connection and then returns, so a write can fail on
  // that close a moment before the handler has returned.
  bool closed_by_host = false;
  for (int i = 0; i < kBytes; ++i) {
    if (handler_done_.wait_for(kPace) == std::future_status::ready) break;
    if (!channel->Write(one)) {
      closed_by_host = true;
      break;
    }
  }
  const bool ended_while_trickling =
      closed_by_host ||
      handler_done_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  channel->Close();
  EXPECT_TRUE(ended_while_trickling);
  ExpectHandlerDoneAndLockFree();
}

INSTANTIATE_TEST_SUITE_P(Table, TrickledStages,
                         ::testing::Values(Trickle{"Handshake", false}, Trickle{"Hello", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, AnAcceptedPeerThatNeverSpeaksIsDropped) {
  services_.limits.handshake = std::chrono::milliseconds(100);
  auto peer = ConnectRaw(true);
  std::byte buf[64];
  EXPECT_FALSE(peer->Read(buf).has_value()) << "no bytes expected, only the close";
  ExpectHandlerDoneAndLockFree();
}

}  // namespace
}  // namespace velmora::session
