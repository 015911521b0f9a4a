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
#include "e2e/mapping_task_run.h"
#include "upnp/mapping_task.h"

namespace velmora::upnp {
namespace {

using namespace std::chrono_literals;
using fakes::FakeGateway;
using fakes::HTTPResponse;
using fakes::SSDPResponder;

// Short waits for the paths that end in a time-out; the HTTP limit stays generous because the
// fake answers at once.
Timings ShortTimings() {
  // Fields not set here keep the product's values. The socket deadline lies below the search wait,
  // 300 ms against 400 ms.
  Timings t;
  t.ssdp_socket_deadline = 300ms;
  t.ssdp_wait = 400ms;
  t.task_limit = 5s;
  return t;
}

CancelToken NoCancel() {
  return CancelToken{};
}

// A failed start is recorded here and gives nullptr, so tests check the pointer before they use
// it.
std::unique_ptr<FakeGateway> StartGateway() {
  Result<std::unique_ptr<FakeGateway>> gateway = FakeGateway::Start();
  if (!gateway) {
    ADD_FAILURE() << gateway.error().Text();
    return nullptr;
  }
  return std::move(*gateway);
}

// The responder answers the first search it sees with `answers`; each search needs a new one.
std::unique_ptr<SSDPResponder> StartSSDP(std::vector<std::string> answers) {
  // Callers keep the responder in a local variable for as long as the search runs, even where they
  // never touch it again.
  Result<std::unique_ptr<SSDPResponder>> ssdp = SSDPResponder::Start(std::move(answers));
  if (!ssdp) {
    ADD_FAILURE() << ssdp.error().Text();
    return nullptr;
  }
  return std::move(*ssdp);
}

std::unique_ptr<SSDPResponder> Announce(const FakeGateway& gateway) {
  return StartSSDP({fakes::SSDPAnswer(gateway.LocationURL())});
}

// The mapping task over UPnP alone, until it has told `states` states.
void RunUntilTold(MappingTaskRun& task, std::int64_t port, std::string lan_address,
                  std::size_t states = 1) {
  // UPnP is the one protocol allowed, so the state told is either "UPnP" or "" and cannot come
  // from another method.
  task.Start(MappingTaskOptions{.port = port,
                                .lan_address = std::move(lan_address),
                                .protocols = {kUPnPProtocol},
                                .timings = ShortTimings()});
  ASSERT_TRUE(task.WaitForStates(states));
  // Stopping the task does not remove the mapping: the holder keeps it, and tests look at the
  // holder after this.
  task.Stop();
}

TEST(UPnPSSDPSearch, SendsFourSearchesPerSocketHintSocketFirst) {
  struct Case {
    const char* hint;
    std::size_t sockets;
  };
  const Case cases[] = {
      {"", 1}, {"127.0.0.1", 1}, {"::1", 1}, {"gateway.lan", 1}, {"127.0.0.2", 2}};
  for (const Case& c : cases) {
    // Started without answers: it records the searches, and discovery has to run into its
    // time-out.
    Result<std::unique_ptr<SSDPResponder>> ssdp = SSDPResponder::Start({});
    ASSERT_TRUE(ssdp) << ssdp.error().Text();
    Result<UPnPClient> client = DiscoverWithHint(NoCancel(), c.hint, ShortTimings());
    ASSERT_FALSE(client) << c.hint;
    EXPECT_EQ(client.error().Text(), "no UPnP-enabled gateway router detected") << c.hint;

    ASSERT_TRUE((*ssdp)->Sync());
    const std::vector<SSDPResponder::Datagram> got = (*ssdp)->Datagrams();
    // Has to stop the test on a mismatch, as got[0] and got[4] are read below.
    ASSERT_EQ(got.size(), 4 * c.sockets) << c.hint;
    for (std::size_t i = 0; i < got.size(); ++i) {
      // The targets repeat in the same order for each socket: datagram 5 carries target 1 again.
      EXPECT_EQ(got[i].text, MSearchDatagram(kSearchTargets[i % 4])) << c.hint << " #" << i;
      // Each socket's four searches come from one port, and each socket has its own.
      EXPECT_EQ(got[i].source_port == got[0].source_port, i < 4) << c.hint << " #" << i;
    }
    if (c.sockets == 2) {
      // The hint's socket sends first, so its address is on datagram 0 and the other socket starts
      // at 4.
      EXPECT_EQ(got[0].source_ip, "127.0.0.2");
      EXPECT_NE(got[4].source_ip, "127.0.0.2");  // the wildcard socket's own choice
    }
  }
}

TEST(UPnPSSDPSearch, FirstAnswerWithALocationWinsWhateverTheHeaderCase) {
  auto gateway = StartGateway();
  ASSERT_TRUE(gateway);
  // A second valid description with its own control URL, so that picking the wrong answer would
  // show in control_url.
  gateway->SetDocument("/second.xml",
                       HTTPResponse{.body = fakes::ThreeDeepDescription("/ctl/second")});
  // The first answer has no location and is passed over, the second wins with its lower-case
  // header name, and the third comes too late.
  auto ssdp = StartSSDP({
      "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nUSN: uuid:no-location\r\n\r\n",
      fakes::SSDPAnswer(gateway->LocationURL(), "location:"),
      fakes::SSDPAnswer(gateway->URL("/second.xml")),
  });

  Result<UPnPClient> client = DiscoverWithHint(NoCancel(), "", ShortTimings());
  ASSERT_TRUE(client) << client.error().Text();
  EXPECT_EQ(client->location_url, gateway->LocationURL());
  EXPECT_EQ(client->local_ip, "127.0.0.1");
  EXPECT_EQ(client->control_url, gateway->URL("/ctl/IPConn"));
  EXPECT_EQ(client->service_type, "urn:schemas-upnp-org:service:WANIPConnection:1");
  // A single fetch shows that the later answer was not even tried.
  EXPECT_EQ(gateway->FetchedPaths(), std::vector<std::string>{"/rootDesc.xml"});
}

// The first answer with a location is final. When its description offers no WAN connection service
// the search fails, although a real gateway answered right after it.
TEST(UPnPSSDPSearch, MediaServerAnsweringFirstEndsTheSearch) {
  auto gateway = StartGateway();
  ASSERT_TRUE(gateway);
  gateway->SetDocument("/media.xml", HTTPResponse{.body = fakes::MediaServerDescription()});
  auto ssdp = StartSSDP({
      fakes::SSDPAnswer(gateway->URL("/media.xml")),
      fakes::SSDPAnswer(gateway->LocationURL()),
  });

  Result<UPnPClient> client = DiscoverWithHint(NoCancel(), "", ShortTimings());
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().Text(),
            "router description did not expose WANIPConnection or WANPPPConnection service");
  EXPECT_EQ(gateway->FetchedPaths(), std::vector<std::string>{"/media.xml"});
}

TEST(UPnPSSDPSearch, CancellationEndsTheWait) {
  auto ssdp = StartSSDP({});
  Timings timings;  // the product's waits: only the token can end these searches early
  std::stop_source stop;
  // Requested before the search starts, so a token that is already stopped has to be noticed as
  // well.
  stop.request_stop();
  Result<UPnPClient> cancelled = DiscoverWithHint(CancelToken{stop.get_token()}, "", timings);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().Is(ErrorKind::cancelled)) << cancelled.error().Text();

  // This token has a deadline and no stop source. Running out must be reported as a timeout, not
  // as a cancellation, so callers can tell the two apart.
  const CancelToken expiring{{}, CancelToken::Clock::now() + 100ms};
  Result<UPnPClient> late = DiscoverWithHint(expiring, "", timings);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(ErrorKind::timeout)) << late.error().Text();
}

TEST(UPnPDescriptionFetch, ResolvesTheControlURLAgainstTheLocation) {
  auto gateway = StartGateway();
  ASSERT_TRUE(gateway);
  // Uses a fixed port of its own, so an absolute URL that was wrongly joined to the location would
  // be noticed.
  const std::string elsewhere = "http://127.0.0.1:9/upnp/control/WANIPConn1";
  // The description lies in /desc/, so "ctl/IPConn" resolves to /desc/ctl/IPConn, while a leading
  // slash starts from the root of the host. An absolute URL is kept as it is.
  const std::pair<std::string, std::string> cases[] = {
      {"ctl/IPConn", gateway->URL("/desc/ctl/IPConn")},
      {"/ctl/IPConn", gateway->URL("/ctl/IPConn")},
      {elsewhere, elsewhere},
  };
  for (const auto& [control_url, want] : cases) {
    // Offers the PPP variant of the service, which discovery has to accept as well as the IP one.
    gateway->SetDocument(
        "/desc/rootDesc.xml",
        HTTPResponse{.body = fakes::ThreeDeepDescription(
                         control_url, "urn:schemas-upnp-org:service:WANPPPConnection:1")});
    auto ssdp = StartSSDP({fakes::SSDPAnswer(gateway->URL("/desc/rootDesc.xml"))});
    Result<UPnPClient> client = DiscoverWithHint(NoCancel(), "", ShortTimings());
    ASSERT_TRUE(client) << control_url << ": " << client.error().Text();
    EXPECT_EQ(client->control_url, want) << control_url;
    EXPECT_EQ(client->service_type, "urn:schemas-upnp-org:service:WANPPPConnection:1");
  }
}

TEST(UPnPDescriptionFetch, FailuresCarryTheirCause) {
  auto gateway = StartGateway();
  ASSERT_TRUE(gateway);
  Timings timings = ShortTimings();
  // The case that never answers waits for this limit, so it is kept short.
  timings.http_request = 500ms;
  struct Case {
    const char* name;
    std::string location;
    HTTPResponse description;
    // A prefix where the message ends in the parser's or the HTTP client's own words, which are
    // not pinned down here.
    std::string want_prefix;
  };
  const Case cases[] = {
      {"not found", gateway->LocationURL(), HTTPResponse{.status = 404, .body = "gone"},
       "UPnP description returned HTTP 404"},
      {"not a description", gateway->LocationURL(),
       HTTPResponse{.body = "<html>router login</html>"},
       "could not parse router description XML: "},
      {"no answer in time", gateway->LocationURL(), HTTPResponse{.never_answer = true},
       "failed fetching UPnP description from " + gateway->LocationURL() + ": "},
      {"not an http location", "file:///etc/passwd", HTTPResponse{},
       "failed fetching UPnP description from file:///etc/passwd: "},
  };
  for (const Case& c : cases) {
    // Replaces the document of the previous case under the same path. The file URL points
    // elsewhere, so its document plays no part.
    gateway->SetDocument("/rootDesc.xml", c.description);
    auto ssdp = StartSSDP({fakes::SSDPAnswer(c.location)});
    Result<UPnPClient> client = DiscoverWithHint(NoCancel(), "", timings);
    ASSERT_FALSE(client) << c.name;
    EXPECT_TRUE(client.error().Text().starts_with(c.want_prefix))
        << c.name << ": " << client.error().Text();
  }
}

TEST(UPnPPortMapping, TaskMapsThePortAndShutdownRemovesIt) {
  auto gateway = StartGateway();
  ASSERT_TRUE(gateway);
  auto ssdp = Announce(*gateway);
  MappingTaskRun task;
  // The lease stays on the gateway when this returns; the checks below see the mapping as the task
  // left it.
  RunUntilTold(task, 18420, "127.0.0.1");

  EXPECT_EQ(task.States(), std::vector<std::string>{"UPnP"});
  ASSERT_TRUE(task.holder.HoldsMapping());

  const std::string service = "urn:schemas-upnp-org:service:WANIPConnection:1";
  const std::vector<fakes::HTTPRequest> adds = gateway->SOAPRequests("AddPortMapping");
  // Stops the test unless there is exactly one request, since adds[0] is read below.
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0].target, "/ctl/IPConn");
  EXPECT_EQ(adds[0].Header("Content-Type"), "text/xml; charset=\"utf-8\"");
  EXPECT_EQ(adds[0].Header("SOAPAction"), "\"" + service + "#AddPortMapping\"");
  EXPECT_EQ(adds[0].Header("Connection"), "Close");
  // The LAN address is 127.0.0.1, so the internal client is the address learned on the way
  // to the gateway.
  EXPECT_EQ(adds[0].body,
            SOAPEnvelope(AddPortMappingElement(service, 18420, "TCP", 18420, "127.0.0.1",
                                               "Corvanta File Sync Host", 0)));
  // The external address is asked for once, after the port has been mapped.
  EXPECT_EQ(gateway->SOAPRequests("GetExternalIPAddress").size(), 1u);
  EXPECT_TRUE(gateway->SOAPRequests("DeletePortMapping").empty());

  // Shutdown goes through the holder, which sends the removal for the same service, port and
  // protocol as the request that added it.
  EXPECT_TRUE(task.holder.CloseAndClear());
  EXPECT_FALSE(task.holder.HoldsMapping());
  const std::vector<fakes::HTTPRequest> deletes = gateway->SOAPRequests("DeletePortMapping");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].Header("SOAPAction"), "\"" + service + "#DeletePortMapping\"");
  EXPECT_EQ(deletes[0].body, SOAPEnvelope(DeletePortMappingElement(service, 18420, "TCP")));
  // With nothing held any more, a repeated call succeeds and sends nothing, so the count stays at
  // 1.
  EXPECT_TRUE(task.holder.CloseAndClear());
  EXPECT_EQ(gateway->SOAPRequests("DeletePortMapping").size(), 1u);
}

TEST(UPnPPortMapping, RouterFaultLeavesTheHostInactive) {
  const std::string fault =
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>"
      "<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail><UPnPError>"
      "<errorCode>718</errorCode><errorDescription>ConflictInMappingEntry</errorDescription>"
      "</UPnPError></detail></s:Fault></s:Body></s:Envelope>";
  auto gateway = StartGateway();
  ASSERT_TRUE(gateway);
  // The other actions keep their usual answers, so the failure can come only from adding the port.
  gateway->SetSOAPAnswer("AddPortMapping", HTTPResponse{.status = 500, .body = fault});

  auto ssdp = Announce(*gateway);
  // Called directly because the task tells no more than "" on failure, while the error text is of
  // interest here. It names the failed step, then the SOAP action with the HTTP status, then the
  // router's body unchanged.
  Result<std::unique_ptr<Mapping>> mapping =
      AutoForward(NoCancel(), 18420, "127.0.0.2", "", ShortTimings());
  ASSERT_FALSE(mapping);
  EXPECT_EQ(mapping.error().Text(),
            "UPnP AddPortMapping failed: SOAP AddPortMapping failed with HTTP 500: " + fault);
  // A usable LAN address is the internal client, and an empty description gets the default.
  const std::vector<fakes::HTTPRequest> adds = gateway->SOAPRequests("AddPortMapping");
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_NE(adds[0].body.find("<NewInternalClient>127.0.0.2</NewInternalClient>"),
            std::string::npos);
  EXPECT_NE(adds[0].body.find(
                "<NewPortMappingDescription>Corvanta File Sync</NewPortMappingDescription>"),
            std::string::npos);
  // After a refused mapping there is no reason to ask for the external address.
  EXPECT_TRUE(gateway->SOAPRequests("GetExternalIPAddress").empty());

  // The task then asks for a lease, which this router refuses too.
  ssdp = Announce(*gateway);
  MappingTaskRun task;
  RunUntilTold(task, 18420, "127.0.0.1");
  EXPECT_EQ(task.States(), std::vector<std::string>{""});
  EXPECT_FALSE(task.holder.HoldsMapping());
}

TEST(UPnPPortMapping, ExternalAddressFromOddAnswersOrNone) {
  struct Case {
    const char* name;
    // Set only when present; the gateway's own answer is used otherwise.
    std::optional<HTTPResponse> answer;  // none: the gateway's usual answer
    std::string want;
  };
  // The address is found by its element name, whatever the prefixes and the nesting around it. A
  // missing element or an HTTP error leaves it empty, and the mapping stands all the same.
  const Case cases[] = {
      {"usual answer", std::nullopt, std::string(FakeGateway::kExternalIP)},
      {"odd namespace arrangement",
       HTTPResponse{.body = "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"urn:a\"><SOAP-ENV:Body>"
                            "<m:GetExternalIPAddressResponse><Out><NewExternalIPAddress>"
                            "198.51.100.4</NewExternalIPAddress></Out>"
                            "</m:GetExternalIPAddressResponse></SOAP-ENV:Body>"
                            "</SOAP-ENV:Envelope>"},
       "198.51.100.4"},
      {"no address element",
       HTTPResponse{.body = "<s:Envelope><s:Body><u:GetExternalIPAddressResponse/>"
                            "</s:Body></s:Envelope>"},
       ""},
      {"refused", HTTPResponse{.status = 501, .body = "no"}, ""},
  };
  for (const Case& c : cases) {
    // A new gateway for each case, so that an answer set by one does not carry over to the next.
    auto gateway = StartGateway();
    ASSERT_TRUE(gateway);
    if (c.answer) gateway->SetSOAPAnswer("GetExternalIPAddress", *c.answer);
    auto ssdp = Announce(*gateway);
    Result<std::unique_ptr<Mapping>> mapping =
        AutoForward(NoCancel(), 18420, "", "desc", ShortTimings());
    // Succeeds in all four cases: the external address is extra information, not a condition for
    // the mapping.
    ASSERT_TRUE(mapping) << c.name << ": " << mapping.error().Text();
    EXPECT_EQ((*mapping)->ExternalIP(), c.want) << c.name;
    EXPECT_EQ((*mapping)->ExternalPort(), 18420);
    EXPECT_EQ((*mapping)->InternalPort(), 18420);
    EXPECT_EQ((*mapping)->Protocol(), "TCP");
  }
}

TEST(UPnPPortMapping, CloseSendsOneRemovalFromAnyNumberOfThreads) {
  auto gateway = StartGateway();
  ASSERT_TRUE(gateway);
  auto ssdp = Announce(*gateway);
  Result<std::unique_ptr<Mapping>> mapping =
      AutoForward(NoCancel(), 18420, "", "desc", ShortTimings());
  ASSERT_TRUE(mapping) << mapping.error().Text();

  constexpr int kThreads = 4;
  // Holds each thread until all four have arrived, so that the Close calls overlap as far as
  // possible.
  std::latch start(kThreads);
  std::vector<Result<void>> results(kThreads);
  {
    // The inner block ends the life of these threads. A jthread joins when destroyed, so every
    // result is written before the loop below reads it.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        // Each thread writes its own element of a vector that does not grow, so no lock is needed.
        results[i] = (*mapping)->Close();
      });
    }
  }
  // The threads that did not send the removal get success as well.
  for (const Result<void>& r : results) EXPECT_TRUE(r);
  EXPECT_TRUE((*mapping)->Close());
  EXPECT_EQ(gateway->SOAPRequests("DeletePortMapping").size(), 1u);
}

TEST(UPnPPortMapping, FailedRemovalIsReportedOnceAndNotRetried) {
  auto gateway = StartGateway();
  ASSERT_TRUE(gateway);
  gateway->SetSOAPAnswer("DeletePortMapping", HTTPResponse{.status = 500, .body = "fault"});
  auto ssdp = Announce(*gateway);
  Result<std::unique_ptr<Mapping>> mapping =
      AutoForward(NoCancel(), 18420, "", "desc", ShortTimings());
  ASSERT_TRUE(mapping) << mapping.error().Text();
  Result<void> first = (*mapping)->Close();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().Text(), "SOAP DeletePortMapping failed with HTTP 500: fault");
  // A failed attempt also counts as closed: the second call reports success and the request count
  // stays at 1, so the error has to be taken from the first call.
  EXPECT_TRUE((*mapping)->Close());
  EXPECT_EQ(gateway->SOAPRequests("DeletePortMapping").size(), 1u);
}

TEST(UPnPPortMapping, MappingMadeAfterShutdownIsRemovedAtOnce) {
  auto gateway = StartGateway();
  ASSERT_TRUE(gateway);
  auto ssdp = Announce(*gateway);
  MappingTaskRun task;
  // The holder remembers that it was closed, even though it had nothing to remove.
  EXPECT_TRUE(task.holder.CloseAndClear());  // shutdown before the task has stored anything
  EXPECT_TRUE(gateway->SOAPRequests("DeletePortMapping").empty());

  RunUntilTold(task, 18420, "");
  // The holder refuses the late mapping and removes it instead of keeping it, so that no port
  // stays open after shutdown. One removal has been sent by the time the task has stopped.
  EXPECT_FALSE(task.holder.HoldsMapping());
  EXPECT_EQ(gateway->SOAPRequests("DeletePortMapping").size(), 1u);
}

TEST(UPnPPortMapping, NoGatewayMeansInactive) {
  MappingTaskRun task;
  // No responder is started, so the search gets no answer, ends by its time-out, and the task
  // tells the empty state.
  RunUntilTold(task, 18421, "");
  EXPECT_EQ(task.States(), std::vector<std::string>{""});
  EXPECT_FALSE(task.holder.HoldsMapping());
}

}  // namespace
}  // namespace velmora::upnp
