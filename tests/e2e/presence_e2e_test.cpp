// The host binary and the coordination server: registrations at start, heartbeats, the offline
// notice on a signal; and LAN discovery as the host starts it.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "e2e/host_config_json.h"
#include "fakes/coordination_recorder.h"
#include "support/host_process.h"
#include "support/test_client.h"

namespace velmora::testing {
namespace {

using fakes::CoordinationRecorder;
using fakes::HTTPResponse;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::StartsWith;

// Both discovery tests use this port: one sends its request to it, the other occupies it before
// the host starts. It has to equal the port the host binds for discovery. With a different value
// the first test would time out, and the second would pass without causing any conflict.
constexpr std::uint16_t kDiscoveryPort = 18421;

// The keyless folder sits between the two keyed ones, so the expected key lists show that it is
// skipped and that the order of the others is kept.
const std::vector<TestFolder> kFolders = {
    {"Photos", "VMK-AAAA-0000-0000-0001", "pass one", "/tmp/velmora-e2e-unused-1"},
    {"Keyless", "", "x", ""},
    {"Music", "VMK-AAAA-0000-0000-0002", "p2", ""},
};

// A host's scratch directory and a coordination server that records what the host sends.
class PresenceE2E : public ::testing::Test {
 protected:
  // Has to run before ConfigFor or StartHost, which read the server's URL through server_. The
  // assertion ends just this helper when it fails, leaving server_ null.
  void StartServer(CoordinationRecorder::Reply reply = {}) {
    auto started = CoordinationRecorder::Start(dir_.Path() / "ca", std::move(reply));
    ASSERT_TRUE(started) << started.error().Text();
    server_ = std::move(*started);
  }

  std::string ConfigFor(const std::vector<TestFolder>& folders) const {
    return HostConfigJSON(folders, server_->URL());
  }

  Result<HostProcess> StartHost(const std::vector<TestFolder>& folders) {
    return StartHeadlessHost(dir_, ConfigFor(folders));
  }

  // Declared before server_, so it is destroyed after it: the server goes first, then the
  // directory its "ca" path lies in.
  TempDir dir_;
  std::unique_ptr<CoordinationRecorder> server_;
};

TEST_F(PresenceE2E, RegistersEachKeyedFolderAtStartThenBeatsWithAllKeys) {
  StartServer();
  auto host = StartHost(kFolders);
  ASSERT_TRUE(host) << host.error().Text();
  ASSERT_TRUE(server_->WaitFor("heartbeat", 1));

  const auto bodies = server_->Bodies();
  // Guards the indexing of bodies and the three-element slice of actions. It is a lower bound
  // because further heartbeats may already have arrived.
  ASSERT_GE(bodies.size(), 3u);
  // Start-up waits for each registration, so both come before the first heartbeat.
  const auto actions = server_->Actions();
  EXPECT_THAT(std::vector(actions.begin(), actions.begin() + 3),
              ElementsAre("register_host", "register_host", "heartbeat"));
  // Compares the whole object, so an extra or missing field fails as well as a wrong value.
  EXPECT_EQ(bodies[0], (json{{"action", "register_host"},
                             {"host_lan_ip", "127.0.0.1"},
                             {"host_port", kTestPort},
                             {"password", "pass one"},
                             {"relay_address", ""},
                             {"sync_key", "VMK-AAAA-0000-0000-0001"},
                             {"target_folder_name", "Photos"}}));
  // The JSON library treats an integer and a float of equal value as equal, so the comparison
  // above would accept a port sent as a float; this checks the type itself.
  EXPECT_TRUE(bodies[0]["host_port"].is_number_integer());
  EXPECT_EQ(bodies[1]["sync_key"], "VMK-AAAA-0000-0000-0002");
  EXPECT_EQ(bodies[2]["sync_keys"], (json{"VMK-AAAA-0000-0000-0001", "VMK-AAAA-0000-0000-0002"}));
}

TEST_F(PresenceE2E, StartUpGoesOnWhenTheServerFails) {
  // Registrations get this 503 too, so a heartbeat arriving shows that start-up moved past the
  // failed ones.
  StartServer([](const json&) { return HTTPResponse{.status = 503, .body = "unavailable"}; });
  auto host = StartHost(kFolders);
  ASSERT_TRUE(host) << host.error().Text();
  EXPECT_TRUE(server_->WaitFor("heartbeat", 1));
  EXPECT_TRUE(TestClient::Connect(kTestPort).has_value());
}

struct QuietCase {
  const char* name;
  std::vector<TestFolder> folders;
};

class PresenceWithoutKeys : public PresenceE2E, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(PresenceWithoutKeys, SendsNothingFromStartToExit) {
  StartServer();
  auto host = StartHost(GetParam().folders);
  ASSERT_TRUE(host) << host.error().Text();
  ASSERT_TRUE(host->SendSignal(SIGTERM));
  const auto exit = host->WaitExit();
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->code, 0);
  // Read after the process has ended, so no late request can follow the check.
  EXPECT_EQ(server_->Bodies(), std::vector<json>{});
}

INSTANTIATE_TEST_SUITE_P(Table, PresenceWithoutKeys,
                         ::testing::Values(QuietCase{"NoFolders", {}},
                                           QuietCase{"OnlyAKeylessFolder",
                                                     {{"Keyless", "", "x", ""}}}),
                         [](const auto& info) { return std::string(info.param.name); });

class PresenceSignals : public PresenceE2E, public ::testing::WithParamInterface<int> {};

TEST_P(PresenceSignals, SendTheOfflineNoticeAndEndWithStatusZero) {
  StartServer();
  auto host = StartHost(kFolders);
  ASSERT_TRUE(host) << host.error().Text();
  ASSERT_TRUE(host->SendSignal(GetParam()));
  const auto exit = host->WaitExit();
  ASSERT_TRUE(exit.has_value()) << "the host did not end";
  // Zero here means the signal was handled; its default action would have killed the process and
  // shown up as the ending signal.
  EXPECT_EQ(exit->signal, 0);
  EXPECT_EQ(exit->code, 0);
  const auto offline = server_->BodiesOf("set_offline");
  ASSERT_EQ(offline.size(), 1u);
  EXPECT_EQ(offline[0]["sync_keys"], (json{"VMK-AAAA-0000-0000-0001", "VMK-AAAA-0000-0000-0002"}));
}

INSTANTIATE_TEST_SUITE_P(InterruptTerminateHangUp, PresenceSignals,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP));

// A UDP socket on loopback that gives up waiting for an answer after a generous safety limit.
UniqueFd UDPSocket() {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const timeval limit{.tv_sec = 30, .tv_usec = 0};
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// Takes both values in host byte order and converts them: port 18421 (0x47F5) is stored as the
// bytes 47 F5, and INADDR_LOOPBACK as 7F 00 00 01.
sockaddr_in IPv4(std::uint32_t host, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(host);
  return address;
}

TEST_F(PresenceE2E, AnswersDiscoveryWithItsNameAndPort) {
  StartServer();
  auto host = StartHost({});
  ASSERT_TRUE(host) << host.error().Text();
  const UniqueFd fd = UDPSocket();
  const std::string request = "VELMOR_DISCOVER";
  const sockaddr_in to = IPv4(INADDR_LOOPBACK, kDiscoveryPort);
  ASSERT_EQ(::sendto(fd.Get(), request.data(), request.size(), 0,
                     reinterpret_cast<const sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(request.size()));
  char reply[512];
  const ssize_t got = ::recv(fd.Get(), reply, sizeof reply, 0);
  // Stops on -1 (the receive limit ran out) and on an empty datagram. Without it, -1 converted to
  // std::size_t would become a huge length for the string below.
  ASSERT_GT(got, 0) << "no discovery reply";
  const std::string text(reply, static_cast<std::size_t>(got));
  // Zero-filled, with one byte fewer offered to gethostname, so the name stays terminated even
  // when it fills the buffer. If it is left empty, the expected reply uses "Host-PC".
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  EXPECT_EQ(text, fmt::format("VELMOR_OFFER:{}:{}", name[0] ? name : "Host-PC", kTestPort));
}

TEST_F(PresenceE2E, ATakenDiscoveryPortLeavesTheHostRunning) {
  const UniqueFd taken = UDPSocket();
  const sockaddr_in any = IPv4(INADDR_ANY, kDiscoveryPort);
  // Bound before the host starts and held until the test ends. The wildcard address without
  // SO_REUSEADDR claims the port on all local IPv4 addresses, so the host cannot bind it too.
  ASSERT_EQ(::bind(taken.Get(), reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
  StartServer();
  auto host = StartHost({});
  ASSERT_TRUE(host) << host.error().Text();
  EXPECT_TRUE(TestClient::Connect(kTestPort).has_value());
  // A zero wait polls: no exit status means the process is still running after it accepted the
  // connection.
  EXPECT_FALSE(host->WaitExit(std::chrono::milliseconds(0)).has_value());
}

// A signal while start-up waits for a slow server's answer to a registration ends the host in
// order: the offline notice, status 0, and no listener ever opened.
class StartupSignal : public PresenceE2E, public ::testing::WithParamInterface<int> {};

TEST_P(StartupSignal, EndsTheHostInOrderWhileItRegisters) {
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  // Holds back just the answers to registrations. Other requests, the offline notice among them,
  // are answered at once, so the host can finish its shutdown while a registration is still
  // pending.
  StartServer([&](const json& body) {
    if (body.value("action", "") == "register_host") {
      std::unique_lock lock(mutex);
      // The flag stays true once set, so a registration that arrives after the release passes
      // straight through and no wake-up can be missed.
      released.wait(lock, [&] { return release; });
    }
    return HTTPResponse{.body = R"({"ok":true})"};
  });
  dir_.Write("host-config.json", ConfigFor(kFolders));
  // Spawned directly because the signal has to arrive before the host says it is running.
  auto host = HostProcess::Spawn(
      {"-config", (dir_.Path() / "host-config.json").string(), "-nogui"}, dir_.Path() / "err.txt");
  ASSERT_TRUE(host) << host.error().Text();
  // Makes sure a registration is in progress when the signal is sent; an earlier signal would test
  // a different moment of start-up.
  ASSERT_TRUE(server_->WaitFor("register_host", 1));
  ASSERT_TRUE(host->SendSignal(GetParam()));
  // Waits before the release, so the host has to end without ever getting its answer. The result
  // is asserted after the release, so that a host that fails to end still leaves the reply handler
  // unblocked.
  const auto exit = host->WaitExit();
  {
    std::lock_guard lock(mutex);
    release = true;
    released.notify_all();
  }
  ASSERT_TRUE(exit) << "the host did not end";
  EXPECT_EQ(exit->signal, 0);
  EXPECT_EQ(exit->code, 0) << host->StderrText();
  const auto offline = server_->BodiesOf("set_offline");
  ASSERT_EQ(offline.size(), 1u);
  // Both keys are expected although the first registration was never answered: the notice covers
  // the configured keys, not just the confirmed ones.
  EXPECT_EQ(offline[0]["sync_keys"],
            json::array({"VMK-AAAA-0000-0000-0001", "VMK-AAAA-0000-0000-0002"}));
  // The process has already ended, so a zero wait is enough: no further output can appear.
  EXPECT_FALSE(host->ReadLine(std::chrono::milliseconds(0))) << "never said it was running";
}

INSTANTIATE_TEST_SUITE_P(TermAndHangUp, StartupSignal, ::testing::Values(SIGTERM, SIGHUP));

}  // namespace
}  // namespace velmora::testing
