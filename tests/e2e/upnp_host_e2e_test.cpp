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
using fakes::HTTPResponse;
using ::testing::HasSubstr;

// The fake router has no way to announce a request, so its record is looked at until the
// request is there; the limit is only a safety net.
bool Eventually(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(UPnPHostE2E, MapsTheListenPortAtStartAndRemovesTheMappingOnSigterm) {
  auto gateway = fakes::FakeGateway::Start();
  ASSERT_TRUE(gateway) << gateway.error().Text();
  auto ssdp = fakes::SSDPResponder::Start({fakes::SSDPAnswer((*gateway)->LocationURL())});
  ASSERT_TRUE(ssdp) << ssdp.error().Text();
  const auto removed = [&] { return !(*gateway)->SOAPRequests("DeletePortMapping").empty(); };
  TempDir dir;
  // The offline notice is held until the router has seen the removal. A signal that beat the
  // mapping's arrival in the host still ends with the mapping removed (the holder drops a
  // mapping stored after the shutdown at once), and this keeps the host alive until then.
  auto coordination =
      fakes::CoordinationRecorder::Start(dir.Path() / "ca", [&](const nlohmann::json& body) {
        if (body.value("action", "") == "set_offline") Eventually(removed);
        return HTTPResponse{.body = R"({"ok":true})"};
      });
  ASSERT_TRUE(coordination) << coordination.error().Text();
  nlohmann::json config = nlohmann::json::parse(HostConfigJSON({{"A", "VMK-1", "p", ""}}));
  config["server_url"] = (*coordination)->URL();

  auto host = StartHeadlessHost(dir, config.dump());
  ASSERT_TRUE(host) << host.error().Text();
  ASSERT_TRUE(Eventually([&] { return !(*gateway)->SOAPRequests("AddPortMapping").empty(); }));
  const std::string added = (*gateway)->SOAPRequests("AddPortMapping")[0].body;
  EXPECT_THAT(added, HasSubstr(fmt::format("<NewExternalPort>{}</NewExternalPort>", kTestPort)));
  EXPECT_THAT(added, HasSubstr("<NewProtocol>TCP</NewProtocol>"));
  EXPECT_FALSE(removed());

  ASSERT_TRUE(host->SendSignal(SIGTERM));
  const auto exit = host->WaitExit();
  ASSERT_TRUE(exit.has_value()) << "the host did not end";
  EXPECT_EQ(exit->code, 0);
  ASSERT_TRUE(removed());
  EXPECT_THAT((*gateway)->SOAPRequests("DeletePortMapping")[0].body,
              HasSubstr(fmt::format("<NewExternalPort>{}</NewExternalPort>", kTestPort)));
}

}  // namespace
}  // namespace velmora::testing
