// Clients against the running host binary: admission, refusals, the busy reply, TLS versions.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>

#include "e2e/host_config_json.h"
#include "protocol/codec.h"
#include "support/host_process.h"
#include "support/process_stats.h"
#include "support/test_client.h"
#include "transport/tcp.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using protocol::AuthResponseMessage;
using protocol::HelloMessage;
using protocol::MsgType;
using ::testing::HasSubstr;

constexpr const char* kKey = "VMK-1F2E-3D4C-5B6A-7980";
constexpr const char* kPassword = "tr0ub4dor&3";

std::string HostName() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

class HostAdmission : public ::testing::Test {
 protected:
  void SetUp() override {
    target_ = dir_.Path() / "mirror" / "photos";
    auto host = StartHeadlessHost(
        dir_, HostConfigJSON({{"Holiday \"Photos\"", kKey, kPassword, target_.string()}}));
    ASSERT_TRUE(host.has_value()) << host.error().Text();
    host_.emplace(std::move(*host));
  }

  TestClient Connect(const transport::TLSClientOptions& tls = {}) {
    auto client = TestClient::Connect(kTestPort, tls);
    if (!client) {
      ADD_FAILURE() << client.error().Text();
      std::abort();
    }
    return std::move(*client);
  }

  TempDir dir_;
  fs::path target_;
  std::optional<HostProcess> host_;
};

TEST_F(HostAdmission, AKeyInOtherCaseWithSpacesIsAdmitted) {
  auto client = Connect();
  const auto reply = client.Authenticate(MakeHello(" vmk-1f2e-3d4c-5b6a-7980  ", kPassword, "pc"));
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  EXPECT_EQ(*reply, (AuthResponseMessage{true, "", target_.string(), HostName()}));
  EXPECT_TRUE(fs::is_directory(target_));
}

struct Refusal {
  const char* name;
  HelloMessage hello;
  std::string error_message;
  friend void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }
};

class HostRefusals : public HostAdmission, public ::testing::WithParamInterface<Refusal> {};

TEST_P(HostRefusals, AnswerAndClose) {
  auto client = Connect();
  const auto reply = client.Authenticate(GetParam().hello);
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  EXPECT_EQ(*reply, (AuthResponseMessage{false, GetParam().error_message, "", ""}));
  EXPECT_FALSE(client.ReadFrame().has_value()) << "the host must close after a refusal";
  EXPECT_FALSE(fs::exists(target_));
}

HelloMessage WithMagic(std::string magic) {
  auto hello = MakeHello(kKey, kPassword, "pc");
  hello.magic = std::move(magic);
  return hello;
}

const std::string kWrongPassword =
    "Incorrect password for folder \"Holiday \\\"Photos\\\"\". Authentication rejected.";

INSTANTIATE_TEST_SUITE_P(
    Table, HostRefusals,
    ::testing::Values(Refusal{"WrongMagic", WithMagic("VELMOR00"), "Protocol version mismatch"},
                      Refusal{
                          "UnknownKey", MakeHello("VMK-AAAA-BBBB-CCCC-DDDD", kPassword, "pc"),
                          "Sync Key \"VMK-AAAA-BBBB-CCCC-DDDD\" is not registered on this Host"},
                      Refusal{"WrongPassword", MakeHello(kKey, "guess", "pc"), kWrongPassword},
                      Refusal{"ProofMadeForAnotherClientName",
                              MakeHello(kKey, kPassword, "pc", "laptop"), kWrongPassword}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostAdmission, ADestinationThatIsAFileIsRefused) {
  fs::create_directories(target_.parent_path());
  dir_.Write("mirror/photos", "a file where the folder should be");
  auto client = Connect();
  const auto reply = client.Authenticate(MakeHello(kKey, kPassword, "pc"));
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  EXPECT_FALSE(reply->success);
  EXPECT_EQ(reply->error_message, "Could not access target folder on host: mkdir " +
                                      target_.string() + ": Not a directory");
}

TEST_F(HostAdmission, AClientLimitedToOldTLSIsRefusedInTheHandshake) {
  const auto old = TestClient::Connect(kTestPort, {TLS1_VERSION, TLS1_1_VERSION});
  ASSERT_FALSE(old.has_value()) << "a TLS 1.1 session was set up";
  // The host's own alert, not a local refusal to speak an old version.
  EXPECT_THAT(old.error().Text(), HasSubstr("protocol version"));
  // The host goes on serving others.
  auto client = Connect();
  EXPECT_TRUE(client.Authenticate(MakeHello(kKey, kPassword, "pc")).has_value());
}

// Python's own TLS client against the host: its default settings connect, under TLS 1.3 and
// under TLS 1.2, and under TLS 1.2 the host accepts exactly the AEAD suites with an ephemeral
// key exchange, whichever single suite of the client's library (weak ones included) is offered.
constexpr const char* kSuiteProbe = R"(
import socket, ssl, sys

def handshake(ctx):
    with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=20) as raw:
        with ctx.wrap_socket(raw) as tls:
            return [tls.version(), tls.cipher()[0]]

def client(max_version=None, ciphers=None):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    if max_version:
        ctx.maximum_version = max_version
    if ciphers:
        ctx.set_ciphers(ciphers)
    return ctx

print(" ".join(["default"] + handshake(client())))
print(" ".join(["tls1.2-default"] + handshake(client(ssl.TLSVersion.TLSv1_2))))
accepted = []
for suite in client(None, "ALL:COMPLEMENTOFALL:@SECLEVEL=0").get_ciphers():
    if suite["protocol"] == "TLSv1.3":
        continue
    try:
        handshake(client(ssl.TLSVersion.TLSv1_2, suite["name"] + ":@SECLEVEL=0"))
        accepted.append(suite["name"])
    except (ssl.SSLError, ConnectionError):
        pass
print(" ".join(["tls1.2-accepted"] + sorted(accepted)))
)";

TEST_F(HostAdmission, TLS12OffersOnlyForwardSecretAEADSuitesAndCommonClientsConnect) {
  const ProgramRun run = RunToEnd("/usr/bin/python3", {"-c", kSuiteProbe, std::to_string(kTestPort)},
                                  dir_.Path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("default TLSv1.3 "));
  EXPECT_THAT(run.out, HasSubstr("tls1.2-default TLSv1.2 ECDHE-ECDSA-"));
  EXPECT_THAT(run.out, HasSubstr("tls1.2-accepted ECDHE-ECDSA-AES128-GCM-SHA256 "
                                 "ECDHE-ECDSA-AES256-GCM-SHA384 ECDHE-ECDSA-CHACHA20-POLY1305\n"));
}

// Two clients finish their handshakes without sending anything. Whichever reaches the session
// lock first holds it while it waits for its hello; the other must get the busy reply at once,
// while the holder is told nothing.
TEST_F(HostAdmission, TheSecondOfTwoClientsIsToldTheHostIsBusy) {
  std::array<std::optional<TestClient>, 2> clients{Connect(), Connect()};
  std::mutex mutex;
  std::condition_variable answered;
  int first = -1;
  const auto read_first_frame = [&](int i) {
    auto frame = clients[i]->ReadFrame();
    std::lock_guard lock(mutex);
    if (first < 0) first = i;
    answered.notify_all();
    return frame;
  };
  std::array<std::future<Result<protocol::Frame>>, 2> frames{
      std::async(std::launch::async, read_first_frame, 0),
      std::async(std::launch::async, read_first_frame, 1)};
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(30), [&] { return first >= 0; }))
        << "neither client was told anything";
  }
  const int refused = first;
  const int holder = 1 - first;

  const auto busy = frames[refused].get();
  ASSERT_TRUE(busy.has_value()) << busy.error().Text();
  ASSERT_EQ(busy->type, static_cast<std::uint8_t>(MsgType::MsgError));
  protocol::ErrorMessage message;
  ASSERT_TRUE(protocol::DecodeJSON(busy->payload, message).has_value());
  EXPECT_EQ(message.message, "Host is busy: another sync session is in progress");
  EXPECT_FALSE(clients[refused]->ReadFrame().has_value()) << "the host must close after it";

  // The holder's reader is still waiting: nothing was sent to it. Closing it ends that read.
  clients[holder]->Close();
  EXPECT_FALSE(frames[holder].get().has_value());
}

// Until its hello has been answered a peer has proved nothing, so it must not make the host hold
// more than a hello needs. Each of these hellos takes all the 64 MiB a frame may carry, in a
// form that once made the host hold several times that: a name that long, a string under a key
// the host does not know, a string where a number belongs, deep nesting, white space. Each is
// dropped without a reply, and the host's peak memory stays where it was.
TEST_F(HostAdmission, AHugeHelloIsDroppedWithoutGrowingTheHost) {
  struct Hello {
    const char* name;
    std::string_view head;
    char filler;
    std::string_view tail;
  };
  const Hello hellos[] = {
      {"name", R"({"magic":"VELMOR01","client_name":")", 'x', R"("})"},
      {"unknown key", R"({"magic":"VELMOR01","padding":")", 'x', R"("})"},
      {"wrong type", R"({"magic":"VELMOR01","version":")", 'x', R"("})"},
      {"nesting", R"({"padding":)", '[', ""},
      {"white space", "{", ' ', "}"},
  };
  // Whatever any connection costs the host once (TLS, a thread) is paid before the measure: a
  // refused hello ends with the session lock free again.
  {
    auto warm = Connect();
    const auto refused = warm.Authenticate(MakeHello(kKey, "wrong password", "laptop"));
    ASSERT_TRUE(refused.has_value()) << refused.error().Text();
    ASSERT_FALSE(refused->success);
    ASSERT_FALSE(warm.ReadFrame().has_value());
  }
  ASSERT_TRUE(ResetPeakRSS(host_->Pid()));
  const auto before = ReadProcessStats(host_->Pid());
  ASSERT_TRUE(before.has_value()) << before.error().Text();

  for (const Hello& hello : hellos) {
    SCOPED_TRACE(hello.name);
    auto client = Connect();
    transport::Connection& out = client.Connection();
    const std::uint32_t length = protocol::kMaxFrameLength;
    const std::byte header[] = {std::byte(length >> 24), std::byte(length >> 16),
                                std::byte(length >> 8), std::byte(length),
                                std::byte(static_cast<std::uint8_t>(MsgType::MsgHello))};
    // The host may stop reading at any point; a write that fails ends the sending.
    std::size_t left = length - 1 - hello.head.size() - hello.tail.size();
    const std::string filler(1 << 20, hello.filler);
    bool open = out.Write(header) && out.Write(std::as_bytes(std::span(hello.head)));
    while (open && left > 0) {
      const std::size_t n = std::min(left, filler.size());
      open = out.Write(std::as_bytes(std::span(filler).first(n))).has_value();
      left -= n;
    }
    if (open) (void)out.Write(std::as_bytes(std::span(hello.tail)));
    EXPECT_FALSE(client.ReadFrame().has_value()) << "no reply expected, only the close";
  }

  const auto after = ReadProcessStats(host_->Pid());
  ASSERT_TRUE(after.has_value()) << after.error().Text();
  const std::int64_t growth_kib = after->peak_rss_kib - before->rss_kib;
  std::printf("host peak memory over the hellos: %lld KiB above its resident size before\n",
              static_cast<long long>(growth_kib));
  // A new connection's thread may take a stack and an allocator arena of its own: a few MiB,
  // where holding a hello took hundreds.
  EXPECT_LT(growth_kib, 16 * 1024);
}

// The host waits for every task before it ends, so the connections under way must be closed by
// the stop: an admitted session (whose client may stay silent for minutes) and a peer that has
// not begun its handshake.
TEST_F(HostAdmission, AStopClosesTheConnectionsUnderWayAndTheHostEnds) {
  auto admitted = Connect();
  const auto reply = admitted.Authenticate(MakeHello(kKey, kPassword, "laptop"));
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  ASSERT_TRUE(reply->success);
  auto silent =
      transport::DialTCP(fmt::format("127.0.0.1:{}", kTestPort), std::chrono::seconds(10));
  ASSERT_TRUE(silent.has_value()) << silent.error().Text();

  ASSERT_TRUE(host_->SendSignal(SIGTERM).has_value());
  const auto exit = host_->WaitExit();
  ASSERT_TRUE(exit.has_value()) << "the host did not end";
  EXPECT_EQ(exit->signal, 0);
  EXPECT_EQ(exit->code, 0);
  EXPECT_FALSE(admitted.ReadFrame().has_value());
  std::array<std::byte, 8> buf{};
  (*silent)->SetDeadline(transport::Clock::now() + std::chrono::seconds(30));
  const auto read = (*silent)->Read(buf);
  ASSERT_FALSE(read.has_value());
  EXPECT_FALSE(read.error().Is(ErrorKind::timeout)) << read.error().Text();
}

}  // namespace
}  // namespace velmora::testing
