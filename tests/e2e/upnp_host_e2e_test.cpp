// The host binary and the router: the listen port mapped at start and unmapped on a signal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "e2e/host_config_json.h"
#include "fakes/coordination_recorder.h"
#include "fakes/fake_gateway.h"
#include "support/host_process.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using fakes::HttpResponse;
using ::testing::HasSubstr;

// The fake router has no way to announce a request, so its record is looked at until the
// request is there; the limit is only a safety net.
bool eventually(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(UpnpHostE2E, MapsTheListenPortAtStartAndRemovesTheMappingOnSigterm) {
  auto gateway = fakes::FakeGateway::Start();
  ASSERT_TRUE(gateway) << gateway.error().text();
  auto ssdp = fakes::SsdpResponder::Start({fakes::ssdpAnswer((*gateway)->locationURL())});
  ASSERT_TRUE(ssdp) << ssdp.error().text();
  const auto removed = [&] { return !(*gateway)->soapRequests("DeletePortMapping").empty(); };
  TempDir dir;
  // The offline notice is held until the router has seen the removal. A signal that beat the
  // mapping's arrival in the host still ends with the mapping removed (the holder drops a
  // mapping stored after the shutdown at once), and this keeps the host alive until then.
  auto coordination =
      fakes::CoordinationRecorder::Start(dir.path() / "ca", [&](const nlohmann::json& body) {
        if (body.value("action", "") == "set_offline") eventually(removed);
        return HttpResponse{.body = R"({"ok":true})"};
      });
  ASSERT_TRUE(coordination) << coordination.error().text();
  nlohmann::json config = nlohmann::json::parse(HostConfigJson({{"A", "VMK-1", "p", ""}}));
  config["server_url"] = (*coordination)->url();

  auto host = StartHeadlessHost(dir, config.dump());
  ASSERT_TRUE(host) << host.error().text();
  ASSERT_TRUE(eventually([&] { return !(*gateway)->soapRequests("AddPortMapping").empty(); }));
  const std::string added = (*gateway)->soapRequests("AddPortMapping")[0].body;
  EXPECT_THAT(added, HasSubstr(fmt::format("<NewExternalPort>{}</NewExternalPort>", kTestPort)));
  EXPECT_THAT(added, HasSubstr("<NewProtocol>TCP</NewProtocol>"));
  EXPECT_FALSE(removed());

  ASSERT_TRUE(host->sendSignal(SIGTERM));
  const auto exit = host->waitExit();
  ASSERT_TRUE(exit.has_value()) << "the host did not end";
  EXPECT_EQ(exit->code, 0);
  ASSERT_TRUE(removed());
  EXPECT_THAT((*gateway)->soapRequests("DeletePortMapping")[0].body,
              HasSubstr(fmt::format("<NewExternalPort>{}</NewExternalPort>", kTestPort)));
}

}  // namespace
}  // namespace velmora::testing
