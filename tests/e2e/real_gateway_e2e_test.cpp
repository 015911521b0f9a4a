// The router mapping task against a real router daemon (Debian's miniupnpd-nftables) running in
// a network namespace of its own, reached over a veth pair from the test's namespace: a mapping
// made over UPnP, PCP and NAT-PMP each alone, renewed, made again after the daemon restarted
// with its rules flushed, and removed at shutdown. Skipped when the daemon or nft is missing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/unique_fd.h"
#include "e2e/mapping_task_run.h"
#include "upnp/soap.h"
#include "upnp/upnp_client.h"

extern char** environ;

namespace velmora::upnp {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDaemon = "/usr/sbin/miniupnpd";
constexpr const char* kHostLanAddress = "192.0.2.2";  // lan0 in the test's namespace
constexpr std::int64_t kPort = 18420;
// The daemon refuses to map ports behind a reserved WAN address, so its WAN side gets a public
// one. It only exists on a veth inside the gateway's namespace, which has no way out; nothing
// is ever sent to it.
constexpr const char* kWanAddress = "100.128.0.1";
constexpr auto kSafetyNet = 60s;

std::size_t Occurrences(const std::string& text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

// The gateway script and its daemon, in a process group of their own that the destructor ends.
class RealGateway {
 public:
  RealGateway(const std::string& wan_address, const std::string& config) {
    char templ[] = "/tmp/velmora-gateway-XXXXXX";
    if (::mkdtemp(templ) == nullptr) return;
    workdir_ = templ;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    log_fd_.Reset(out[0]);
    const UniqueFd log_write(out[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, log_write.Get(), STDOUT_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const std::string script = std::string(VELMORA_UPNP_GATEWAY_DIR) + "/miniupnpd-gateway.sh";
    std::string wan = wan_address;
    std::string conf = config;
    char* argv[] = {const_cast<char*>(script.c_str()), workdir_.data(), wan.data(), conf.data(),
                    nullptr};
    if (::posix_spawn(&pid_, script.c_str(), &actions, &attr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }

  ~RealGateway() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (!workdir_.empty()) std::filesystem::remove_all(workdir_);
  }

  // Reads the daemon's log until `needle` has appeared `count` times; false if it ends first or
  // the safety net runs out.
  bool WaitForLog(std::string_view needle, std::size_t count = 1) {
    if (pid_ <= 0) return false;
    const auto give_up = std::chrono::steady_clock::now() + kSafetyNet;
    char buf[4096];
    while (Occurrences(log_, needle) < count) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      pollfd p{log_fd_.Get(), POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) continue;
      const ssize_t n = ::read(log_fd_.Get(), buf, sizeof buf);
      if (n <= 0) return false;
      log_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  std::size_t Seen(std::string_view needle) const { return Occurrences(log_, needle); }

  // Restarts the daemon as a router that reboots does: its rules are flushed before it comes
  // back. Returns once it says `ready` again.
  bool Restart(std::string_view ready) {
    const std::size_t before = Seen(ready);
    const pid_t daemon = DaemonPid();
    if (daemon <= 0 || ::kill(daemon, SIGTERM) != 0) return false;
    return WaitForLog(ready, before + 1);
  }

  // Whether the daemon's NAT rules forward external TCP `port` to the host on lan0.
  bool Forwards(std::int64_t port) const {
    const std::string command = fmt::format(
        "nsenter -t {} -n nft list chain inet velmora_gw prerouting_miniupnpd 2>&1", DaemonPid());
    std::string rules;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
      char buf[1024];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) rules.append(buf, n);
      ::pclose(pipe);
    }
    return rules.find(fmt::format("dport {} dnat ip to {}:{}", port, kHostLanAddress, port)) !=
           std::string::npos;
  }

  const std::string& Log() const { return log_; }

 private:
  pid_t DaemonPid() const {
    std::ifstream file(workdir_ + "/miniupnpd.pid");
    pid_t pid = -1;
    file >> pid;
    return pid;
  }

  std::string workdir_;
  pid_t pid_ = -1;
  UniqueFd log_fd_;
  std::string log_;
};

template <class Condition>
bool Eventually(Condition condition) {
  const auto until = std::chrono::steady_clock::now() + kSafetyNet;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Waits for one of the gateway's SSDP announcements to arrive on lan0: then the veth link
// carries multicast both ways and the daemon answers searches.
bool WaitForAnnouncement() {
  const UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  const int on = 1;
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(1900);
  ip_mreq membership{};
  inet_pton(AF_INET, "239.255.255.250", &membership.imr_multiaddr);
  inet_pton(AF_INET, kHostLanAddress, &membership.imr_interface);
  bool seen = false;
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 &&
      ::setsockopt(fd.Get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0) {
    char buf[2048];
    pollfd p{fd.Get(), POLLIN, 0};
    // A safety net only: announcements come every second.
    seen = ::poll(&p, 1, 30000) == 1 && ::recv(fd.Get(), buf, sizeof buf, 0) > 0;
  }
  return seen;
}

bool DaemonInstalled() {
  return ::access(kDaemon, X_OK) == 0 &&
         (::access("/usr/sbin/nft", X_OK) == 0 || ::access("/sbin/nft", X_OK) == 0);
}

#define SKIP_WITHOUT_DAEMON()                                                                  \
  if (!DaemonInstalled()) {                                                                    \
    GTEST_SKIP() << "miniupnpd is not installed (apt-get install miniupnpd-nftables nftables)"; \
  }

constexpr std::string_view kUPnPReady = "HTTP listening on port";
constexpr std::string_view kNATPMPReady = "Listening for NAT-PMP/PCP traffic";

// A check every second, so that a lost mapping is back within the test's patience.
Timings Brisk() {
  Timings timings;
  timings.check_interval = 1s;
  timings.ssdp_wait = 1s;
  timings.ssdp_socket_deadline = 1s;
  return timings;
}

// UPnP, as the host starts: the daemon (IGDv2) turns the request for a mapping without expiry
// into a lease, which the host then renews; a restart with the rules flushed is mended within a
// check; the shutdown removes the mapping.
TEST(RouterMappingRealGateway, UPnPMappingRenewedRemadeAfterARestartAndRemoved) {
  SKIP_WITHOUT_DAEMON();
  RealGateway gateway(std::string(kWanAddress) + "/24", "miniupnpd.conf");
  ASSERT_TRUE(gateway.WaitForLog(kUPnPReady)) << gateway.Log();
  ASSERT_TRUE(WaitForAnnouncement()) << gateway.Log();

  MappingTaskRun task;
  task.Start(MappingTaskOptions{
      .port = kPort, .lan_address = kHostLanAddress, .protocols = {kUPnPProtocol},
      .timings = Brisk()});
  ASSERT_TRUE(task.WaitForStates(1)) << gateway.Log();
  EXPECT_EQ(task.States(), std::vector<std::string>{"UPnP"}) << gateway.Log();
  EXPECT_TRUE(gateway.Forwards(kPort)) << gateway.Log();

  // Only the hint socket, bound to lan0, can reach the gateway's namespace.
  Result<UPnPClient> client = DiscoverWithHint(CancelToken{}, kHostLanAddress, Brisk());
  ASSERT_TRUE(client) << client.error().Text();
  EXPECT_TRUE(client->service_type.starts_with("urn:schemas-upnp-org:service:WANIPConnection:"));
  Result<PortMappingEntry> entry = client->GetSpecificPortMappingEntry(kPort, "TCP");
  ASSERT_TRUE(entry) << entry.error().Text();
  EXPECT_EQ(entry->internal_client, kHostLanAddress);
  EXPECT_GT(entry->lease_seconds, 0) << "the daemon granted a mapping without expiry";

  // The lease is renewed: the mapping is added again while the router still holds it.
  const std::string add = fmt::format("AddPortMapping: ext port {} to", kPort);
  ASSERT_TRUE(gateway.WaitForLog(add, 2)) << gateway.Log();

  ASSERT_TRUE(gateway.Restart(kUPnPReady)) << gateway.Log();
  ASSERT_TRUE(Eventually([&] { return gateway.Forwards(kPort); })) << gateway.Log();

  task.Stop();
  EXPECT_TRUE(task.holder.CloseAndClear()) << gateway.Log();
  EXPECT_FALSE(gateway.Forwards(kPort)) << gateway.Log();
  client = DiscoverWithHint(CancelToken{}, kHostLanAddress, Brisk());
  ASSERT_TRUE(client) << client.error().Text();
  entry = client->GetSpecificPortMappingEntry(kPort, "TCP");
  ASSERT_FALSE(entry) << "the gateway still holds the mapping";
  EXPECT_NE(entry.error().Text().find("<errorCode>714</errorCode>"), std::string::npos)
      << entry.error().Text();
}

// A router without UPnP: the host falls through to PCP on its default gateway. The daemon grants
// at most 4 s, so the mapping lives only as long as the host renews it at half of that.
TEST(RouterMappingRealGateway, PCPWhereNoUPnPGatewayAnswersRenewedRemadeAndRemoved) {
  SKIP_WITHOUT_DAEMON();
  RealGateway gateway(std::string(kWanAddress) + "/24", "miniupnpd-natpmp.conf");
  ASSERT_TRUE(gateway.WaitForLog(kNATPMPReady)) << gateway.Log();

  MappingTaskRun task;
  task.Start(MappingTaskOptions{
      .port = kPort, .lan_address = kHostLanAddress, .timings = Brisk()});
  ASSERT_TRUE(task.WaitForStates(2)) << gateway.Log();
  EXPECT_EQ(task.States(), (std::vector<std::string>{"", "PCP"})) << gateway.Log();
  EXPECT_TRUE(gateway.Forwards(kPort)) << gateway.Log();

  // Three more requests span more than the granted 4 s; the rules still forward after them.
  const std::size_t made = gateway.Seen("PCP MAP:");
  ASSERT_TRUE(gateway.WaitForLog("PCP MAP:", made + 3)) << gateway.Log();
  EXPECT_TRUE(gateway.Forwards(kPort)) << gateway.Log();

  ASSERT_TRUE(gateway.Restart(kNATPMPReady)) << gateway.Log();
  ASSERT_TRUE(Eventually([&] { return gateway.Forwards(kPort); })) << gateway.Log();

  task.Stop();
  EXPECT_TRUE(task.holder.CloseAndClear()) << gateway.Log();
  EXPECT_FALSE(gateway.Forwards(kPort)) << gateway.Log();
}

TEST(RouterMappingRealGateway, NATPMPAloneMapsRenewsAndRemoves) {
  SKIP_WITHOUT_DAEMON();
  RealGateway gateway(std::string(kWanAddress) + "/24", "miniupnpd-natpmp.conf");
  ASSERT_TRUE(gateway.WaitForLog(kNATPMPReady)) << gateway.Log();

  Timings timings = Brisk();
  timings.check_interval = 1min;
  timings.lease = 4s;  // renewed every 2 s
  MappingTaskRun task;
  task.Start(MappingTaskOptions{.port = kPort,
                                .lan_address = kHostLanAddress,
                                .protocols = {kNATPMPProtocol},
                                .timings = timings});
  ASSERT_TRUE(task.WaitForStates(1)) << gateway.Log();
  EXPECT_EQ(task.States(), std::vector<std::string>{"NAT-PMP"}) << gateway.Log();
  EXPECT_TRUE(gateway.Forwards(kPort)) << gateway.Log();
  const std::string request = fmt::format("NAT-PMP port mapping request : {}->{}:{} tcp lifetime=4s",
                                          kPort, kHostLanAddress, kPort);
  ASSERT_TRUE(gateway.WaitForLog(request, 3)) << gateway.Log();
  EXPECT_TRUE(gateway.Forwards(kPort)) << gateway.Log();

  task.Stop();
  EXPECT_TRUE(task.holder.CloseAndClear()) << gateway.Log();
  EXPECT_FALSE(gateway.Forwards(kPort)) << gateway.Log();
}

}  // namespace
}  // namespace velmora::upnp
