// The UPnP client against a fake gateway on loopback. Every test runs in a network namespace of
// its own (see tests/netns-run.sh), where multicast to the SSDP group stays on lo.
#include <gtest/gtest.h>

#include <latch>
#include <optional>
#include <thread>

#include "fakes/fake_gateway.h"
#include "upnp/mapping.h"
#include "upnp/soap.h"
#include "upnp/ssdp.h"
#include "upnp/upnp_client.h"
#include "upnp/upnp_task.h"

namespace velmora::upnp {
namespace {

using namespace std::chrono_literals;
using fakes::FakeGateway;
using fakes::HttpResponse;
using fakes::SsdpResponder;

// Short waits for the paths that end in a time-out; the HTTP limit stays generous because the
// fake answers at once.
Timings shortTimings() {
  Timings t;
  // The readers stop at 300 ms and the search itself gives up at 400 ms, so a test without an
  // answer costs under half a second for each search.
  t.ssdp_socket_deadline = 300ms;
  t.ssdp_wait = 400ms;
  t.task_limit = 5s;
  return t;
}

CancelToken noCancel() {
  // A default token carries no stop request, so searches given it end by an answer or by their own
  // time limits.
  return CancelToken{};
}

std::unique_ptr<FakeGateway> startGateway() {
  Result<std::unique_ptr<FakeGateway>> gateway = FakeGateway::Start();
  if (!gateway) {
    // The ASSERT macros return without a value and so cannot be used in a function that returns a
    // pointer. The failure is recorded here, and a null gateway makes the caller's own ASSERT_TRUE
    // end the test.
    ADD_FAILURE() << gateway.error().text();
    return nullptr;
  }
  return std::move(*gateway);
}

// The responder answers the first search it sees with `answers`; each search needs a new one.
std::unique_ptr<SsdpResponder> startSsdp(std::vector<std::string> answers) {
  Result<std::unique_ptr<SsdpResponder>> ssdp = SsdpResponder::Start(std::move(answers));
  if (!ssdp) {
    ADD_FAILURE() << ssdp.error().text();
    return nullptr;
  }
  return std::move(*ssdp);
}

std::unique_ptr<SsdpResponder> announce(const FakeGateway& gateway) {
  // Tells the search where the gateway's description is; the gateway must already be running,
  // since its URL goes into the answer.
  return startSsdp({fakes::ssdpAnswer(gateway.locationURL())});
}

// The UPnP task's holder and everything the task reported through its status sink.
struct TaskRun {
  // The task leaves a successful mapping here, and the tests play the host's shutdown by calling
  // closeAndClear on it.
  MappingHolder holder;
  std::vector<std::string> statuses;
  std::vector<std::string> banners;

  void run(std::int64_t port, std::string lan_address) {
    // Both sinks capture this object, so it must stay in place while the task runs. The tests read
    // the lists after this call has returned.
    RunUPnPTask({}, port, std::move(lan_address), "1.3.2", holder,
                StatusSink{[this](const std::string& s) { statuses.push_back(s); },
                           [this](const std::string& s) { banners.push_back(s); }},
                shortTimings());
  }
};

TEST(UpnpSsdpSearch, SendsFourSearchesPerSocketHintSocketFirst) {
  struct Case {
    const char* hint;
    std::size_t sockets;
  };
  const Case cases[] = {
      {"", 1}, {"127.0.0.1", 1}, {"::1", 1}, {"gateway.lan", 1}, {"127.0.0.2", 2}};
  for (const Case& c : cases) {
    // With no answers to give, the responder only records, and each search runs to its time limit
    // and ends in the error checked below.
    Result<std::unique_ptr<SsdpResponder>> ssdp = SsdpResponder::Start({});
    ASSERT_TRUE(ssdp) << ssdp.error().text();
    Result<UPnPClient> client = DiscoverWithHint(noCancel(), c.hint, shortTimings());
    ASSERT_FALSE(client) << c.hint;
    EXPECT_EQ(client.error().text(), "no UPnP-enabled gateway router detected") << c.hint;

    ASSERT_TRUE((*ssdp)->sync());
    const std::vector<SsdpResponder::Datagram> got = (*ssdp)->datagrams();
    ASSERT_EQ(got.size(), 4 * c.sockets) << c.hint;
    for (std::size_t i = 0; i < got.size(); ++i) {
      // The targets repeat for each socket in their declared order. With two sockets, datagram 5
      // is the second one of the wildcard socket and must carry kSearchTargets[1].
      EXPECT_EQ(got[i].text, mSearchDatagram(kSearchTargets[i % 4])) << c.hint << " #" << i;
      // Each socket's four searches come from one port, and each socket has its own.
      EXPECT_EQ(got[i].source_port == got[0].source_port, i < 4) << c.hint << " #" << i;
    }
    if (c.sockets == 2) {
      // SearchGateway adds the hint's socket before the wildcard one and sends socket by socket,
      // so the first datagram must come from the hint address.
      EXPECT_EQ(got[0].source_ip, "127.0.0.2");
      EXPECT_NE(got[4].source_ip, "127.0.0.2");  // the wildcard socket's own choice
    }
  }
}

TEST(UpnpSsdpSearch, FirstAnswerWithALocationWinsWhateverTheHeaderCase) {
  auto gateway = startGateway();
  ASSERT_TRUE(gateway);
  // The losing answer points at a working description with a control URL of its own, so a wrong
  // winner would show in the fields checked below instead of failing by chance.
  gateway->setDocument("/second.xml",
                       HttpResponse{.body = fakes::threeDeepDescription("/ctl/second")});
  // The reader skips the first answer because it has no LOCATION, offers the second and then
  // returns, so the third is never considered.
  auto ssdp = startSsdp({
      "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nUSN: uuid:no-location\r\n\r\n",
      fakes::ssdpAnswer(gateway->locationURL(), "location:"),
      fakes::ssdpAnswer(gateway->url("/second.xml")),
  });

  Result<UPnPClient> client = DiscoverWithHint(noCancel(), "", shortTimings());
  ASSERT_TRUE(client) << client.error().text();
  EXPECT_EQ(client->location_url, gateway->locationURL());
  EXPECT_EQ(client->local_ip, "127.0.0.1");
  EXPECT_EQ(client->control_url, gateway->url("/ctl/IPConn"));
  EXPECT_EQ(client->service_type, "urn:schemas-upnp-org:service:WANIPConnection:1");
  EXPECT_EQ(gateway->fetchedPaths(), std::vector<std::string>{"/rootDesc.xml"});
}

TEST(UpnpSsdpSearch, MediaServerAnsweringFirstEndsTheSearch) {
  auto gateway = startGateway();
  ASSERT_TRUE(gateway);
  gateway->setDocument("/media.xml", HttpResponse{.body = fakes::mediaServerDescription()});
  // The router's answer comes second on purpose. The search settles on the first location it
  // reads, whatever device sent it, and discovery does not go back for another when that
  // description has no WAN service.
  auto ssdp = startSsdp({
      fakes::ssdpAnswer(gateway->url("/media.xml")),
      fakes::ssdpAnswer(gateway->locationURL()),
  });

  Result<UPnPClient> client = DiscoverWithHint(noCancel(), "", shortTimings());
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().text(),
            "router description did not expose WANIPConnection or WANPPPConnection service");
  // The single fetch shows that the gateway's own description was not tried after the media
  // server's.
  EXPECT_EQ(gateway->fetchedPaths(), std::vector<std::string>{"/media.xml"});
}

TEST(UpnpSsdpSearch, CancellationEndsTheWait) {
  auto ssdp = startSsdp({});
  Timings timings;  // the product's waits: only the token can end these searches early
  std::stop_source stop;
  // The stop is requested before the search starts, so the wait returns at once without a result
  // and the token's reason, cancelled, becomes the error.
  stop.request_stop();
  Result<UPnPClient> cancelled = DiscoverWithHint(CancelToken{stop.get_token()}, "", timings);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is(ErrorKind::cancelled)) << cancelled.error().text();

  // The token expires after 100 ms, well before the 3600 ms search limit, so SearchGateway waits
  // only until the token's deadline and reports a timeout rather than a missing router.
  const CancelToken expiring{{}, CancelToken::Clock::now() + 100ms};
  Result<UPnPClient> late = DiscoverWithHint(expiring, "", timings);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().is(ErrorKind::timeout)) << late.error().text();
}

TEST(UpnpDescriptionFetch, ResolvesTheControlURLAgainstTheLocation) {
  auto gateway = startGateway();
  ASSERT_TRUE(gateway);
  // Discovery fetches only the description and never contacts the control URL, so nothing has to
  // listen at this address.
  const std::string elsewhere = "http://127.0.0.1:9/upnp/control/WANIPConn1";
  const std::pair<std::string, std::string> cases[] = {
      {"ctl/IPConn", gateway->url("/desc/ctl/IPConn")},
      {"/ctl/IPConn", gateway->url("/ctl/IPConn")},
      {elsewhere, elsewhere},
  };
  for (const auto& [control_url, want] : cases) {
    gateway->setDocument(
        "/desc/rootDesc.xml",
        HttpResponse{.body = fakes::threeDeepDescription(
                         control_url, "urn:schemas-upnp-org:service:WANPPPConnection:1")});
    // A responder serves one search, so every row starts its own; the one from the row before is
    // gone by then, as it lives only for one pass of the loop.
    auto ssdp = startSsdp({fakes::ssdpAnswer(gateway->url("/desc/rootDesc.xml"))});
    Result<UPnPClient> client = DiscoverWithHint(noCancel(), "", shortTimings());
    ASSERT_TRUE(client) << control_url << ": " << client.error().text();
    EXPECT_EQ(client->control_url, want) << control_url;
    EXPECT_EQ(client->service_type, "urn:schemas-upnp-org:service:WANPPPConnection:1");
  }
}

TEST(UpnpDescriptionFetch, FailuresCarryTheirCause) {
  auto gateway = startGateway();
  ASSERT_TRUE(gateway);
  Timings timings = shortTimings();
  // The row whose gateway never answers waits this limit out in full, so it is cut from the usual
  // four seconds.
  timings.http_request = 500ms;
  struct Case {
    const char* name;
    std::string location;
    HttpResponse description;
    std::string want_prefix;
  };
  // Only the start of each message is fixed, because what follows the colon comes from the HTTP
  // client or the XML parser. In the last row the location is not an HTTP URL, so the document set
  // on the gateway plays no part.
  const Case cases[] = {
      {"not found", gateway->locationURL(), HttpResponse{.status = 404, .body = "gone"},
       "UPnP description returned HTTP 404"},
      {"not a description", gateway->locationURL(),
       HttpResponse{.body = "<html>router login</html>"},
       "could not parse router description XML: "},
      {"no answer in time", gateway->locationURL(), HttpResponse{.never_answer = true},
       "failed fetching UPnP description from " + gateway->locationURL() + ": "},
      {"not an http location", "file:///etc/passwd", HttpResponse{},
       "failed fetching UPnP description from file:///etc/passwd: "},
  };
  for (const Case& c : cases) {
    gateway->setDocument("/rootDesc.xml", c.description);
    auto ssdp = startSsdp({fakes::ssdpAnswer(c.location)});
    Result<UPnPClient> client = DiscoverWithHint(noCancel(), "", timings);
    ASSERT_FALSE(client) << c.name;
    EXPECT_TRUE(client.error().text().starts_with(c.want_prefix))
        << c.name << ": " << client.error().text();
  }
}

TEST(UpnpPortMapping, TaskMapsThePortAndShutdownRemovesIt) {
  auto gateway = startGateway();
  ASSERT_TRUE(gateway);
  auto ssdp = announce(*gateway);
  TaskRun task;
  task.run(18420, "127.0.0.1");

  EXPECT_EQ(task.statuses, std::vector<std::string>{"UPnP Active"});
  EXPECT_EQ(task.banners, std::vector<std::string>{activeBanner("1.3.2", 18420)});
  ASSERT_TRUE(task.holder.holdsMapping());

  const std::string service = "urn:schemas-upnp-org:service:WANIPConnection:1";
  // One request is expected although the mapping has both an external and an internal port: they
  // travel in the same action.
  const std::vector<fakes::HttpRequest> adds = gateway->soapRequests("AddPortMapping");
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0].target, "/ctl/IPConn");
  EXPECT_EQ(adds[0].header("Content-Type"), "text/xml; charset=\"utf-8\"");
  EXPECT_EQ(adds[0].header("SOAPAction"), "\"" + service + "#AddPortMapping\"");
  EXPECT_EQ(adds[0].header("Connection"), "Close");
  // The LAN address is 127.0.0.1, so the internal client is the address learned on the way
  // to the gateway.
  EXPECT_EQ(adds[0].body,
            soapEnvelope(addPortMappingElement(service, 18420, "TCP", 18420, "127.0.0.1",
                                               "Corvanta File Sync Host", 0)));
  // The external address is asked for once, and nothing may be removed while the mapping is still
  // held.
  EXPECT_EQ(gateway->soapRequests("GetExternalIPAddress").size(), 1u);
  EXPECT_TRUE(gateway->soapRequests("DeletePortMapping").empty());

  EXPECT_TRUE(task.holder.closeAndClear());
  EXPECT_FALSE(task.holder.holdsMapping());
  const std::vector<fakes::HttpRequest> deletes = gateway->soapRequests("DeletePortMapping");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].header("SOAPAction"), "\"" + service + "#DeletePortMapping\"");
  EXPECT_EQ(deletes[0].body, soapEnvelope(deletePortMappingElement(service, 18420, "TCP")));
  // A second shutdown call must succeed as well without another request; the count below stays at
  // one.
  EXPECT_TRUE(task.holder.closeAndClear());
  EXPECT_EQ(gateway->soapRequests("DeletePortMapping").size(), 1u);
}

TEST(UpnpPortMapping, RouterFaultLeavesTheHostInactive) {
  // The whole fault is kept in a variable because the error text must end with it unchanged.
  // soapRequest puts the action and status before the body, and the mapping code adds its own
  // prefix in front of that.
  const std::string fault =
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>"
      "<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail><UPnPError>"
      "<errorCode>718</errorCode><errorDescription>ConflictInMappingEntry</errorDescription>"
      "</UPnPError></detail></s:Fault></s:Body></s:Envelope>";
  auto gateway = startGateway();
  ASSERT_TRUE(gateway);
  gateway->setSoapAnswer("AddPortMapping", HttpResponse{.status = 500, .body = fault});

  auto ssdp = announce(*gateway);
  Result<std::unique_ptr<Mapping>> mapping =
      AutoForward(noCancel(), 18420, "127.0.0.2", "", shortTimings());
  ASSERT_FALSE(mapping);
  EXPECT_EQ(mapping.error().text(),
            "UPnP AddPortMapping failed: SOAP AddPortMapping failed with HTTP 500: " + fault);
  // A usable LAN address is the internal client, and an empty description gets the default.
  const std::vector<fakes::HttpRequest> adds = gateway->soapRequests("AddPortMapping");
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_NE(adds[0].body.find("<NewInternalClient>127.0.0.2</NewInternalClient>"),
            std::string::npos);
  EXPECT_NE(adds[0].body.find(
                "<NewPortMappingDescription>Corvanta File Sync</NewPortMappingDescription>"),
            std::string::npos);
  // A refused mapping ends the attempt, so the router is not asked for its external address.
  EXPECT_TRUE(gateway->soapRequests("GetExternalIPAddress").empty());

  // The second discovery needs a fresh responder, since the first has already served its search.
  // The gateway still answers with the fault, so the task must report itself inactive and hold
  // nothing.
  ssdp = announce(*gateway);
  TaskRun task;
  task.run(18420, "127.0.0.1");
  EXPECT_EQ(task.statuses, std::vector<std::string>{"UPnP Inactive"});
  EXPECT_EQ(task.banners, std::vector<std::string>{inactiveBanner("1.3.2", 18420)});
  EXPECT_FALSE(task.holder.holdsMapping());
}

TEST(UpnpPortMapping, ExternalAddressFromOddAnswersOrNone) {
  struct Case {
    const char* name;
    std::optional<HttpResponse> answer;  // none: the gateway's usual answer
    std::string want;
  };
  // In the odd arrangement an extra Out element stands between the response and the address, so
  // the element path finds nothing and the text search has to supply it.
  const Case cases[] = {
      {"usual answer", std::nullopt, std::string(FakeGateway::kExternalIP)},
      {"odd namespace arrangement",
       HttpResponse{.body = "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"urn:a\"><SOAP-ENV:Body>"
                            "<m:GetExternalIPAddressResponse><Out><NewExternalIPAddress>"
                            "198.51.100.4</NewExternalIPAddress></Out>"
                            "</m:GetExternalIPAddressResponse></SOAP-ENV:Body>"
                            "</SOAP-ENV:Envelope>"},
       "198.51.100.4"},
      {"no address element",
       HttpResponse{.body = "<s:Envelope><s:Body><u:GetExternalIPAddressResponse/>"
                            "</s:Body></s:Envelope>"},
       ""},
      {"refused", HttpResponse{.status = 501, .body = "no"}, ""},
  };
  for (const Case& c : cases) {
    auto gateway = startGateway();
    ASSERT_TRUE(gateway);
    if (c.answer) gateway->setSoapAnswer("GetExternalIPAddress", *c.answer);
    auto ssdp = announce(*gateway);
    Result<std::unique_ptr<Mapping>> mapping =
        AutoForward(noCancel(), 18420, "", "desc", shortTimings());
    // The mapping must succeed in every row: a missing or refused external address only leaves
    // external_ip empty, because the port is already forwarded by then.
    ASSERT_TRUE(mapping) << c.name << ": " << mapping.error().text();
    EXPECT_EQ((*mapping)->external_ip(), c.want) << c.name;
    EXPECT_EQ((*mapping)->external_port(), 18420);
    EXPECT_EQ((*mapping)->internal_port(), 18420);
    EXPECT_EQ((*mapping)->protocol(), "TCP");
  }
}

TEST(UpnpPortMapping, CloseSendsOneRemovalFromAnyNumberOfThreads) {
  auto gateway = startGateway();
  ASSERT_TRUE(gateway);
  auto ssdp = announce(*gateway);
  Result<std::unique_ptr<Mapping>> mapping =
      AutoForward(noCancel(), 18420, "", "desc", shortTimings());
  ASSERT_TRUE(mapping) << mapping.error().text();

  constexpr int kThreads = 4;
  // The latch holds each thread until all four have arrived, so the Close calls start close
  // together and have a real chance to overlap.
  std::latch start(kThreads);
  // Each thread writes only its own element and the vector never grows, so the results need no
  // lock.
  std::vector<Result<void>> results(kThreads);
  {
    // The inner scope ends the threads' lives: each jthread joins on destruction, so all results
    // are written before they are read below.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        results[i] = (*mapping)->Close();
      });
    }
  }
  for (const Result<void>& r : results) EXPECT_TRUE(r);
  // A fifth call, after all the others have finished, must also succeed without a request.
  EXPECT_TRUE((*mapping)->Close());
  EXPECT_EQ(gateway->soapRequests("DeletePortMapping").size(), 1u);
}

TEST(UpnpPortMapping, FailedRemovalIsReportedOnceAndNotRetried) {
  auto gateway = startGateway();
  ASSERT_TRUE(gateway);
  gateway->setSoapAnswer("DeletePortMapping", HttpResponse{.status = 500, .body = "fault"});
  auto ssdp = announce(*gateway);
  Result<std::unique_ptr<Mapping>> mapping =
      AutoForward(noCancel(), 18420, "", "desc", shortTimings());
  ASSERT_TRUE(mapping) << mapping.error().text();
  // Only the first call reports the router's refusal. The second returns success though the
  // removal failed, and the request count shows that it sent nothing.
  Result<void> first = (*mapping)->Close();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text(), "SOAP DeletePortMapping failed with HTTP 500: fault");
  EXPECT_TRUE((*mapping)->Close());
  EXPECT_EQ(gateway->soapRequests("DeletePortMapping").size(), 1u);
}

TEST(UpnpPortMapping, MappingMadeAfterShutdownIsRemovedAtOnce) {
  auto gateway = startGateway();
  ASSERT_TRUE(gateway);
  auto ssdp = announce(*gateway);
  TaskRun task;
  // Closing an empty holder succeeds and sends nothing, but the holder must remember it, as the
  // run below shows.
  EXPECT_TRUE(task.holder.closeAndClear());  // shutdown before the task has stored anything
  EXPECT_TRUE(gateway->soapRequests("DeletePortMapping").empty());

  // The task still finds the gateway and maps the port, yet the holder is already closed. The
  // mapping must be removed rather than kept, or it would stay on the router after the host has
  // gone.
  task.run(18420, "");
  EXPECT_FALSE(task.holder.holdsMapping());
  EXPECT_EQ(gateway->soapRequests("DeletePortMapping").size(), 1u);
}

TEST(UpnpPortMapping, NoGatewayMeansInactive) {
  TaskRun task;
  // No gateway or responder is started, so the search runs into its time limit. The task must turn
  // that error into one inactive status and one banner.
  task.run(18421, "");
  EXPECT_EQ(task.statuses, std::vector<std::string>{"UPnP Inactive"});
  EXPECT_EQ(task.banners, std::vector<std::string>{inactiveBanner("1.3.2", 18421)});
  EXPECT_FALSE(task.holder.holdsMapping());
}

}  // namespace
}  // namespace velmora::upnp
