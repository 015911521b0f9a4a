// The UPnP client against a real gateway daemon (Debian's miniupnpd-nftables) running in a
// network namespace of its own, reached over a veth pair from the test's namespace. Skipped
// when the daemon or nft is not installed.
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
#include <filesystem>
#include <string>

#include "base/unique_fd.h"
#include "upnp/mapping.h"
#include "upnp/soap.h"

extern char** environ;

namespace velmora::upnp {
namespace {

constexpr const char* kDaemon = "/usr/sbin/miniupnpd";
constexpr const char* kHostLanAddress = "192.0.2.2";  // lan0 in the test's namespace
// The daemon refuses to map ports behind a reserved WAN address, so its WAN side gets a public
// one. It only exists on a veth inside the gateway's namespace, which has no way out; nothing
// is ever sent to it.
constexpr const char* kWanAddress = "100.128.0.1";

// The gateway script and its daemon, in a process group of their own that the destructor ends.
class RealGateway {
 public:
  explicit RealGateway(const std::string& wan_address) {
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
    char* argv[] = {const_cast<char*>(script.c_str()), workdir_.data(), wan.data(), nullptr};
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

  // Reads the daemon's log until it says it serves HTTP; false if it ends or never says so.
  bool WaitUntilListening() {
    if (pid_ <= 0) return false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buf[512];
    while (std::chrono::steady_clock::now() < give_up) {
      pollfd p{log_fd_.Get(), POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) continue;
      const ssize_t n = ::read(log_fd_.Get(), buf, sizeof buf);
      if (n <= 0) return false;
      log_.append(buf, static_cast<std::size_t>(n));
      if (log_.find("HTTP listening on port") != std::string::npos) return true;
    }
    return false;
  }

  const std::string& Log() const { return log_; }

 private:
  std::string workdir_;
  pid_t pid_ = -1;
  UniqueFd log_fd_;
  std::string log_;
};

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

// Asks the gateway what it holds for external TCP port `port`.
Result<std::string> LookUpMapping(const UPnPClient& client, std::int64_t port) {
  return client.soapRequest("GetSpecificPortMappingEntry",
                            ActionElement("GetSpecificPortMappingEntry", client.service_type,
                                          {{"NewRemoteHost", ""},
                                           {"NewExternalPort", std::to_string(port)},
                                           {"NewProtocol", "TCP"}}));
}

bool DaemonInstalled() {
  return ::access(kDaemon, X_OK) == 0 &&
         (::access("/usr/sbin/nft", X_OK) == 0 || ::access("/sbin/nft", X_OK) == 0);
}

TEST(UPnPRealGateway, MapsThePortAndRemovesItAgain) {
  if (!DaemonInstalled()) {
    GTEST_SKIP() << "miniupnpd is not installed (apt-get install miniupnpd-nftables nftables)";
  }
  RealGateway gateway(std::string(kWanAddress) + "/24");
  ASSERT_TRUE(gateway.WaitUntilListening()) << gateway.Log();
  ASSERT_TRUE(WaitForAnnouncement()) << gateway.Log();

  // Only the hint socket, bound to lan0, can reach the gateway's namespace.
  Result<std::unique_ptr<Mapping>> mapping =
      AutoForward(CancelToken{}, 18420, kHostLanAddress, "velmora e2e", Timings{});
  ASSERT_TRUE(mapping) << mapping.error().Text() << "\n" << gateway.Log();
  EXPECT_EQ((*mapping)->ExternalIP(), kWanAddress);
  ASSERT_TRUE((*mapping)->Client());
  EXPECT_TRUE((*mapping)->Client()->service_type.starts_with(
      "urn:schemas-upnp-org:service:WANIPConnection:"));

  const UPnPClient& client = *(*mapping)->Client();
  Result<std::string> entry = LookUpMapping(client, 18420);
  ASSERT_TRUE(entry) << entry.error().Text();
  EXPECT_NE(entry->find("<NewInternalClient>192.0.2.2</NewInternalClient>"), std::string::npos)
      << *entry;
  EXPECT_NE(entry->find("<NewInternalPort>18420</NewInternalPort>"), std::string::npos) << *entry;
  EXPECT_NE(entry->find("velmora e2e"), std::string::npos) << *entry;

  Result<void> closed = (*mapping)->Close();
  EXPECT_TRUE(closed) << closed.error().Text() << "\n" << gateway.Log();
  entry = LookUpMapping(client, 18420);
  ASSERT_FALSE(entry) << "the gateway still holds the mapping: " << *entry;
  EXPECT_NE(entry.error().Text().find("<errorCode>714</errorCode>"), std::string::npos)
      << entry.error().Text();
}

}  // namespace
}  // namespace velmora::upnp
