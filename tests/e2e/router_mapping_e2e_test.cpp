// The mapping task kept running against fake routers on loopback: the UPnP mapping checked and
// made again, the lease taken where a mapping without expiry is refused and renewed, the PCP and
// NAT-PMP bytes on the wire. Every test runs in a network namespace of its own (see
// tests/netns-run.sh), where the SSDP group and port 5351 stay on lo.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "e2e/mapping_task_run.h"
#include "fakes/fake_gateway.h"
#include "fakes/fake_port_map_server.h"
#include "upnp/soap.h"

namespace velmora::upnp {
namespace {

using namespace std::chrono_literals;
using fakes::Datagram;
using fakes::FakeGateway;
using fakes::HTTPResponse;

constexpr std::string_view kService = "urn:schemas-upnp-org:service:WANIPConnection:1";

Timings Quick() {
  Timings t;
  t.ssdp_socket_deadline = 300ms;
  t.ssdp_wait = 400ms;
  t.pcp_initial_retransmission = 100ms;
  t.pcp_attempt = 2s;
  t.natpmp_attempt = 2s;
  return t;
}

struct UPnPRouter {
  std::unique_ptr<FakeGateway> gateway;
  std::unique_ptr<fakes::SSDPResponder> ssdp;

  static UPnPRouter Start() {
    UPnPRouter router;
    auto gateway = FakeGateway::Start();
    if (!gateway) {
      ADD_FAILURE() << gateway.error().Text();
      return router;
    }
    router.gateway = std::move(*gateway);
    auto ssdp = fakes::SSDPResponder::Start({fakes::SSDPAnswer(router.gateway->LocationURL())});
    if (!ssdp) ADD_FAILURE() << ssdp.error().Text();
    router.ssdp = ssdp ? std::move(*ssdp) : nullptr;
    return router;
  }

  std::vector<std::string> AddBodies() const {
    std::vector<std::string> bodies;
    for (const auto& request : gateway->SOAPRequests("AddPortMapping")) bodies.push_back(request.body);
    return bodies;
  }
};

// The fake router has no way to announce a request, so its record is looked at until the
// request is there; the limit is only a safety net.
template <class Condition>
bool Eventually(Condition condition) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

MappingTaskOptions UPnPOnly(Timings timings) {
  return MappingTaskOptions{.port = 18420,
                            .lan_address = "127.0.0.1",
                            .protocols = {kUPnPProtocol},
                            .timings = timings};
}

TEST(RouterMappingUPnP, AMappingTheRouterLostIsMadeAgainAtTheNextCheck) {
  UPnPRouter router = UPnPRouter::Start();
  ASSERT_TRUE(router.gateway && router.ssdp);
  Timings timings = Quick();
  timings.check_interval = 200ms;
  MappingTaskRun task;
  task.Start(UPnPOnly(timings));
  ASSERT_TRUE(task.WaitForStates(1));
  ASSERT_TRUE(Eventually([&] {
    return !router.gateway->SOAPRequests("GetSpecificPortMappingEntry").empty();
  }));
  EXPECT_EQ(router.gateway->SOAPRequests("GetSpecificPortMappingEntry")[0].body,
            SOAPEnvelope(GetSpecificPortMappingEntryElement(kService, 18420, "TCP")));
  // A check that finds the entry leaves it alone.
  EXPECT_EQ(router.AddBodies().size(), 1u);

  router.gateway->ForgetMappings();
  ASSERT_TRUE(Eventually([&] { return router.AddBodies().size() == 2; }));
  EXPECT_EQ(router.AddBodies()[1], router.AddBodies()[0]);
  task.Stop();
  EXPECT_EQ(task.States(), std::vector<std::string>{"UPnP"});
  EXPECT_TRUE(task.holder.HoldsMapping());
}

// A router that stops answering is told as no mapping; once the router holds the mapping again
// (here: answers again at the same address), the mapping is told as back.
TEST(RouterMappingUPnP, ARouterThatWasAwayAndCameBackIsToldAsMappedAgain) {
  UPnPRouter router = UPnPRouter::Start();
  ASSERT_TRUE(router.gateway && router.ssdp);
  Timings timings = Quick();
  timings.check_interval = 200ms;
  MappingTaskRun task;
  task.Start(UPnPOnly(timings));
  ASSERT_TRUE(task.WaitForStates(1));
  // The SSDP responder answers only the first search, so the search finds nothing either.
  for (const char* action : {"GetSpecificPortMappingEntry", "AddPortMapping"}) {
    router.gateway->SetSOAPAnswer(action, HTTPResponse{.status = 503});
  }
  ASSERT_TRUE(task.WaitForStates(2));
  for (const char* action : {"GetSpecificPortMappingEntry", "AddPortMapping"}) {
    router.gateway->SetSOAPHandler(action, [](const fakes::HTTPRequest&) { return std::nullopt; });
  }
  ASSERT_TRUE(task.WaitForStates(3));
  task.Stop();
  EXPECT_EQ(task.States(), (std::vector<std::string>{"UPnP", "", "UPnP"}));
}

// A router that refuses a mapping without expiry gets a lease, renewed at half of it; the first
// outcome is told as ever (inactive) before the lease is asked for.
TEST(RouterMappingUPnP, ARefusedPermanentMappingFallsBackToALeaseRenewedAtHalfLife) {
  UPnPRouter router = UPnPRouter::Start();
  ASSERT_TRUE(router.gateway && router.ssdp);
  router.gateway->SetSOAPHandler(
      "AddPortMapping", [](const fakes::HTTPRequest& request) -> std::optional<HTTPResponse> {
        if (fakes::SOAPArgument(request.body, "NewLeaseDuration") != "0") return std::nullopt;
        return HTTPResponse{.status = 500, .body = "<errorCode>725</errorCode>"};
      });
  Timings timings = Quick();
  timings.lease = 2s;
  MappingTaskRun task;
  task.Start(UPnPOnly(timings));
  ASSERT_TRUE(task.WaitForStates(2));
  EXPECT_EQ(task.States(), (std::vector<std::string>{"", "UPnP"}));
  ASSERT_TRUE(Eventually([&] { return router.AddBodies().size() >= 3; }));
  const std::vector<std::string> adds = router.AddBodies();
  const auto add = [](std::int64_t lease) {
    return SOAPEnvelope(AddPortMappingElement(kService, 18420, "TCP", 18420, "127.0.0.1",
                                              "Corvanta File Sync Host", lease));
  };
  EXPECT_EQ(adds[0], add(0));
  EXPECT_EQ(adds[1], add(2));
  EXPECT_EQ(adds[2], add(2));  // the renewal

  task.Stop();
  EXPECT_TRUE(task.holder.CloseAndClear());
  EXPECT_EQ(router.gateway->SOAPRequests("DeletePortMapping").size(), 1u);
}

TEST(RouterMappingUPnP, AChangedExternalAddressIsReported) {
  UPnPRouter router = UPnPRouter::Start();
  ASSERT_TRUE(router.gateway && router.ssdp);
  Timings timings = Quick();
  timings.check_interval = 200ms;
  MappingTaskRun task;
  task.Start(UPnPOnly(timings));
  ASSERT_TRUE(task.WaitForStates(1));
  router.gateway->SetExternalIP("198.51.100.77");
  ASSERT_TRUE(task.WaitForAddressChange());
  task.Stop();
  EXPECT_EQ(task.AddressChanges(),
            (std::vector<std::pair<std::string, std::string>>{
                {std::string(FakeGateway::kExternalIP), "198.51.100.77"}}));
}

std::uint32_t U32At(const Datagram& d, std::size_t at) {
  return (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) |
         (std::uint32_t{d[at + 2]} << 8) | std::uint32_t{d[at + 3]};
}

// The request as RFC 6887 lays it out; the nonce is the mapping's own, the same in each.
TEST(RouterMappingPCP, MapRequestRetransmittedRenewedAndDeletedWithOneNonce) {
  int seen = 0;
  auto server = fakes::FakePortMapServer::Start([&](const Datagram& request) -> std::optional<Datagram> {
    if (++seen == 1) return std::nullopt;  // the first is lost: the schedule sends it again
    return fakes::PCPMapAnswer(request, 18420, request[4] == 0 && U32At(request, 4) == 0 ? 0 : 2,
                               0, {100, 128, 0, 1});
  });
  ASSERT_TRUE(server) << server.error().Text();
  MappingTaskRun task;
  task.Start(MappingTaskOptions{.port = 18420,
                                .lan_address = "127.0.0.1",
                                .protocols = {kPCPProtocol},
                                .gateway = "127.0.0.1",
                                .timings = Quick()});
  ASSERT_TRUE(task.WaitForStates(1));
  EXPECT_EQ(task.States(), std::vector<std::string>{"PCP"});
  // The lease of 2 s is renewed after 1 s.
  ASSERT_TRUE((*server)->WaitForRequests(3));
  task.Stop();
  ASSERT_TRUE(task.holder.CloseAndClear());

  const std::vector<Datagram> requests = (*server)->Requests();
  ASSERT_GE(requests.size(), 4u);
  const Datagram& first = requests[0];
  ASSERT_EQ(first.size(), 60u);
  const Datagram header = {2, 1, 0, 0, 0, 0, 0x0e, 0x10,  // version 2, MAP, lifetime 3600
                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
  EXPECT_EQ(Datagram(first.begin(), first.begin() + 24), header);
  const Datagram payload_tail = {6,    0,    0, 0, 0x47, 0xf4, 0x47, 0xf4, 0, 0, 0, 0,
                                 0,    0,    0, 0, 0,    0,    0xff, 0xff, 0, 0, 0, 0};
  EXPECT_EQ(Datagram(first.begin() + 36, first.end()), payload_tail);
  EXPECT_EQ(requests[1], first);  // the retransmission
  EXPECT_EQ(requests[2], first);  // the renewal
  Datagram deletion = first;
  deletion[6] = deletion[7] = 0;  // lifetime 0
  EXPECT_EQ(requests.back(), deletion);
}

TEST(RouterMappingPCP, AMappingOnAnotherExternalPortIsDeletedAndNotKept) {
  auto server = fakes::FakePortMapServer::Start([](const Datagram& request) {
    return std::optional(fakes::PCPMapAnswer(request, 20000, U32At(request, 4), 0, {100, 128, 0, 1}));
  });
  ASSERT_TRUE(server) << server.error().Text();
  MappingTaskRun task;
  task.Start(MappingTaskOptions{.port = 18420,
                                .lan_address = "127.0.0.1",
                                .protocols = {kPCPProtocol},
                                .gateway = "127.0.0.1",
                                .timings = Quick()});
  ASSERT_TRUE(task.WaitForStates(1));
  task.Stop();
  EXPECT_EQ(task.States(), std::vector<std::string>{""});
  EXPECT_FALSE(task.holder.HoldsMapping());
  const std::vector<Datagram> requests = (*server)->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(U32At(requests[1], 4), 0u);  // the deletion
}

// After UPnP finds no gateway, PCP is asked; a server that speaks only NAT-PMP says so at once,
// and NAT-PMP then maps, renews at half the granted lifetime and deletes at shutdown.
TEST(RouterMappingNATPMP, TakesOverFromPCPAtOnceWithTheRFCsBytes) {
  auto server = fakes::FakePortMapServer::Start([](const Datagram& request) -> std::optional<Datagram> {
    if (request.at(0) != 0) return Datagram{0, 129, 0, 1, 0, 0, 3, 232};  // unsupported version
    if (request.at(1) == 0) return fakes::NATPMPAddressAnswer(198, 51, 100, 20);
    return fakes::NATPMPMappingAnswer(request, request[6] == 0 && request[7] == 0 ? 0 : 18420,
                                      U32At(request, 8) == 0 ? 0 : 2);
  });
  ASSERT_TRUE(server) << server.error().Text();
  MappingTaskRun task;
  task.Start(MappingTaskOptions{.port = 18420,
                                .lan_address = "127.0.0.1",
                                .gateway = "127.0.0.1",
                                .timings = Quick()});
  ASSERT_TRUE(task.WaitForStates(2));
  EXPECT_EQ(task.States(), (std::vector<std::string>{"", "NAT-PMP"}));
  // PCP's one request, the mapping, the address, then the renewal after 1 s.
  ASSERT_TRUE((*server)->WaitForRequests(4));
  task.Stop();
  ASSERT_TRUE(task.holder.CloseAndClear());

  const std::vector<Datagram> requests = (*server)->Requests();
  ASSERT_GE(requests.size(), 5u);
  EXPECT_EQ(requests[0].size(), 60u);
  const Datagram mapping = {0, 2, 0, 0, 0x47, 0xf4, 0x47, 0xf4, 0, 0, 0x0e, 0x10};
  EXPECT_EQ(requests[1], mapping);
  EXPECT_EQ(requests[2], (Datagram{0, 0}));
  EXPECT_EQ(requests[3], mapping);
  EXPECT_EQ(requests.back(), (Datagram{0, 2, 0, 0, 0x47, 0xf4, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace velmora::upnp
