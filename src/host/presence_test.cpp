/*
 * Checks what a host tells the coordination server: registering its folders, beating on an
 * interval and going offline at shutdown. The fixture tests run the host's functions with a client
 * against a recording server, then compare the JSON requests it received. StartServer comes first
 * in them, because the client and the configuration's URL depend on it. Where order or overlap
 * matters, the server's reply callback doubles as a probe that looks at the router's requests or
 * holds an answer back. The heartbeat timing is tested apart, as plain arithmetic without server
 * or thread.
 */
#include "host/presence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <future>
#include <thread>

#include "fakes/coordination_recorder.h"
#include "fakes/fake_gateway.h"
#include "host/registration_worker.h"
#include "host/shutdown.h"
#include "upnp/upnp_mapper.h"
#include "support/host_process.h"

namespace velmora::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::CoordinationRecorder;
using fakes::HTTPResponse;
using nlohmann::json;
using ::testing::ElementsAre;

// A host's configuration and the coordination server it talks to, in one scratch directory.
class PresenceTest : public ::testing::Test {
 protected:
  void StartServer(CoordinationRecorder::Reply reply = {}) {
    auto started = CoordinationRecorder::Start(dir_.Path() / "ca", std::move(reply));
    ASSERT_TRUE(started) << started.error().Text();
    server_ = std::move(*started);
    // Made after the server, so that it trusts the server's CA.
    client_ = std::make_unique<cvserver::Client>();
  }

  // Dereferences server_ for the URL, so StartServer must have succeeded before this is called.
  std::shared_ptr<config::SharedConfig> MakeConfig(std::vector<config::FolderEntry> folders,
                                                   bool auto_create = true) {
    config::HostConfig settings;
    settings.folders = std::move(folders);
    settings.server_url = server_->URL();
    settings.listen_port = 18555;
    settings.relay_address = " relay.example:7000 ";
    settings.auto_create_folder = auto_create;
    return std::make_shared<config::SharedConfig>(std::move(settings), dir_.Path() / "c.json");
  }

  // Nothing in the fixture creates "targets", so a directory found below it was made by the code
  // under test.
  fs::path Target(std::string_view name) const { return dir_.Path() / "targets" / name; }

  // Declared first and so destroyed last, after the client and the server whose CA directory lies
  // in it.
  testing::TempDir dir_;
  std::unique_ptr<CoordinationRecorder> server_;
  std::unique_ptr<cvserver::Client> client_;
};

TEST_F(PresenceTest, RegistersEveryFolderWithAKeyInOrderAndCreatesTheirDestinations) {
  StartServer();
  const auto config = MakeConfig({
      {.name = "Photos", .sync_key = "VMK-1", .target_folder = Target("photos"), .password = "p 1"},
      {.name = "No key", .sync_key = "", .target_folder = Target("nokey"), .password = "x"},
      {.name = "Music", .sync_key = "VMK-2", .target_folder = "", .password = "p2"},
      {.name = "Docs", .sync_key = "VMK-3", .target_folder = Target("a/b/docs"), .password = ""},
  });
  // Address, port and relay are taken from this argument; from the configuration the round reads
  // only the server URL, the folders and the auto-create switch.
  registerAllFolders(*config,
                     {.lan_address = "192.168.1.20",
                      .listen_port = 18555,
                      .relay_address = " relay.example:7000 "},
                     *client_);

  const auto bodies = server_->Bodies();
  ASSERT_EQ(bodies.size(), 3u);
  // Comparing the whole object also catches extra or missing fields, and shows that the spaces in
  // the password and around the relay address are sent unchanged.
  EXPECT_EQ(bodies[0], (json{{"action", "register_host"},
                             {"host_lan_ip", "192.168.1.20"},
                             {"host_port", 18555},
                             {"password", "p 1"},
                             {"relay_address", " relay.example:7000 "},
                             {"sync_key", "VMK-1"},
                             {"target_folder_name", "Photos"}}));
  // "No key" is skipped, so the second request is Music, which is registered although it has no
  // target folder.
  EXPECT_EQ(bodies[1]["sync_key"], "VMK-2");
  EXPECT_EQ(bodies[2]["sync_key"], "VMK-3");
  EXPECT_TRUE(fs::is_directory(Target("photos")));
  EXPECT_TRUE(fs::is_directory(Target("a/b/docs")));
  // The empty key ends that folder's turn before its destination is looked at.
  EXPECT_FALSE(fs::exists(Target("nokey")));
}

TEST_F(PresenceTest, RefusedRegistrationsAndAutoCreateOffCreateNothingAndStopNothing) {
  StartServer([](const json&) { return HTTPResponse{.status = 500, .body = "down"}; });
  const auto config = MakeConfig({{.sync_key = "VMK-1", .target_folder = Target("one")},
                                  {.sync_key = "VMK-2", .target_folder = Target("two")}},
                                 /*auto_create=*/false);
  registerAllFolders(*config, {.lan_address = "127.0.0.1", .listen_port = 1}, *client_);
  // Two requests prove that the 500 given to the first folder did not end the loop.
  EXPECT_EQ(server_->BodiesOf("register_host").size(), 2u);
  // An empty name gives the parent of both targets, so one check covers "one" and "two".
  EXPECT_FALSE(fs::exists(Target("")));
}

TEST_F(PresenceTest, HeartbeatGoesAtOnceThenOnTheIntervalWithTheKeysOfTheMoment) {
  StartServer();
  const auto config = MakeConfig({{.sync_key = "VMK-1"}, {.sync_key = ""}, {.sync_key = "VMK-2"}});
  std::stop_source stop;
  std::jthread beat([&] { RunHeartbeat(*config, *client_, stop.get_token(), 20ms); });

  ASSERT_TRUE(server_->WaitFor("heartbeat", 1));
  // The first beat was received before the folders change below, so its list is certain; the
  // folder with the empty key is left out.
  EXPECT_EQ(server_->BodiesOf("heartbeat")[0],
            (json{{"action", "heartbeat"}, {"sync_keys", {"VMK-1", "VMK-2"}}}));

  ASSERT_TRUE(config->UpdateAndSave([](config::HostConfig& c) -> Result<void> {
    c.folders.erase(c.folders.begin());
    c.folders.push_back({.sync_key = "VMK-3"});
    return {};
  }));
  // A beat that read the folders after the change carries the new list.
  const json changed = {"VMK-2", "VMK-3"};
  // Starts at 2 because beat 1 is checked above. A beat already under way during the change may
  // still carry the old keys, so the loop passes over such beats until the new list shows up.
  for (std::size_t n = 2;; ++n) {
    ASSERT_TRUE(server_->WaitFor("heartbeat", n));
    if (server_->BodiesOf("heartbeat")[n - 1]["sync_keys"] == changed) break;
  }

  stop.request_stop();
  beat.join();  // a task that missed the stop signal would hang here
  // Counted after the join, when no further beat can start; the comparison then shows that the
  // loop sent nothing but heartbeats.
  const std::size_t sent = server_->BodiesOf("heartbeat").size();
  EXPECT_EQ(server_->Actions(), std::vector<std::string>(sent, "heartbeat"));
}

struct DueCase {
  const char* name;
  // The beat last due, the time its request ended and the beat that must follow. The rows expect
  // the latest multiple of 60 not after `now`, but at least due + 60.
  int due, now, expected;  // seconds on the steady clock, interval 60
};

class HeartbeatSchedule : public ::testing::TestWithParam<DueCase> {};

TEST_P(HeartbeatSchedule, StaysOnTheGridAndNeverBursts) {
  const HeartbeatClock::time_point zero{};
  const auto at = [&](int s) { return zero + std::chrono::seconds(s); };
  EXPECT_EQ(NextHeartbeatDue(at(GetParam().due), at(GetParam().now), 60s), at(GetParam().expected));
}

// With due 60 and now 1000, the beats from 120 to 960 have passed; only 960 is returned, which is
// already due, so one beat goes out at once. From due 960 and now 1001 the next is 1020, not 1061.
// The case names become part of the test names, so they may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, HeartbeatSchedule,
                         ::testing::Values(DueCase{"QuickRequest", 60, 61, 120},
                                           DueCase{"RequestEndsOnTheNextBeat", 60, 120, 120},
                                           DueCase{"OneBeatMissedIsDueAtOnce", 60, 150, 120},
                                           DueCase{"ManyBeatsMissedGiveOnlyOne", 60, 1000, 960},
                                           DueCase{"AfterTheCatchUpBackOnTheGrid", 960, 1001,
                                                   1020}),
                         [](const auto& info) { return std::string(info.param.name); });

// A mapping on a fake router, so that the shutdown's removal can be seen.
std::shared_ptr<upnp::MappingHolder> HoldMappingOn(const fakes::FakeGateway& gateway) {
  upnp::UPnPClient router;
  router.control_url = gateway.URL("/ctl/IPConn");
  router.service_type = "urn:schemas-upnp-org:service:WANIPConnection:1";
  auto holder = std::make_shared<upnp::MappingHolder>();
  // Ownership nests: the holder owns the mapping, which owns the mapper. The gateway is only
  // referred to by URL and must still be running when the mapping is removed.
  holder->Store(std::make_unique<upnp::Mapping>(
      std::make_unique<upnp::UPnPPortMapper>(router, 18555, "192.0.2.2", "test", 0), 18555,
      upnp::Grant{}));
  return holder;
}

TEST_F(PresenceTest, ShutdownRemovesTheMappingThenSendsOfflineThenStopsEverything) {
  auto gateway = fakes::FakeGateway::Start();
  ASSERT_TRUE(gateway) << gateway.error().Text();
  // Atomic because the server's reply callback writes it while the test body runs on another
  // thread.
  std::atomic<bool> mapping_removed_before_offline = false;
  StartServer([&](const json&) {
    // Evaluated while the offline request is being answered, so a removal already recorded by then
    // must have come first.
    mapping_removed_before_offline = !(*gateway)->SOAPRequests("DeletePortMapping").empty();
    return HTTPResponse{.body = R"({"ok":true})"};
  });
  const auto config = MakeConfig({{.sync_key = "VMK-1"}, {.sync_key = ""}, {.sync_key = "VMK-2"}});
  const auto holder = HoldMappingOn(**gateway);
  bool offline_sent_before_stop = false;
  // Run calls this on its caller's thread, so a plain bool is enough. One recorded body at that
  // moment means the offline notice had arrived before the stop.
  ShutdownSequence shutdown(*holder, *config, *client_,
                            [&] { offline_sent_before_stop = server_->Bodies().size() == 1; });

  shutdown.Run();
  EXPECT_TRUE(mapping_removed_before_offline);
  EXPECT_FALSE(holder->HoldsMapping());
  const json offline = {{"action", "set_offline"}, {"sync_keys", {"VMK-1", "VMK-2"}}};
  EXPECT_THAT(server_->Bodies(), ElementsAre(offline));
  EXPECT_TRUE(offline_sent_before_stop);
}

TEST_F(PresenceTest, ShutdownWithNoKeysAndNoMappingSendsNothingAndStillStops) {
  StartServer();
  const auto config = MakeConfig({{.sync_key = ""}});
  upnp::MappingHolder holder;
  int stops = 0;
  ShutdownSequence shutdown(holder, *config, *client_, [&] { ++stops; });
  // With no keys the offline request is skipped, but the stop callback still runs; the second call
  // finds the once flag set and does nothing.
  shutdown.Run();
  shutdown.Run();
  EXPECT_TRUE(server_->Bodies().empty());
  EXPECT_EQ(stops, 1);
}

TEST_F(PresenceTest, ShutdownEnteredTwiceAtOnceRunsOnceAndBothReturnAfterTheOfflineNotice) {
  auto gateway = fakes::FakeGateway::Start();
  ASSERT_TRUE(gateway) << gateway.error().Text();
  // Guards the events, which the server's callback and both entering threads append to.
  std::mutex mutex;
  std::vector<std::string> events;
  const auto note = [&](std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  };
  std::promise<void> open_gate;
  std::shared_future<void> gate = open_gate.get_future().share();
  StartServer([&](const json&) {
    // Keeps the first Run inside its sequence until the test opens the gate, so the other caller
    // has to wait for it.
    gate.wait();
    note("offline answered");
    return HTTPResponse{.body = R"({"ok":true})"};
  });
  const auto config = MakeConfig({{.sync_key = "VMK-1"}});
  const auto holder = HoldMappingOn(**gateway);
  ShutdownSequence shutdown(*holder, *config, *client_, [] {});

  std::barrier together(2);
  const auto enter = [&] {
    // Releases both threads together, so that their calls to Run overlap as closely as possible;
    // either may be the one that does the work.
    together.arrive_and_wait();
    shutdown.Run();
    note("returned");
  };
  std::jthread signal_thread(enter), window_thread(enter);
  // The notice has arrived but is unanswered here. A caller that did not wait for the running
  // sequence could note "returned" ahead of "offline answered" and break the order expected below.
  ASSERT_TRUE(server_->WaitFor("set_offline", 1));
  open_gate.set_value();
  signal_thread.join();
  window_thread.join();

  // Both threads are joined, and the callback noted its event before answering, so the list is
  // read without the lock.
  EXPECT_THAT(events, ElementsAre("offline answered", "returned", "returned"));
  EXPECT_EQ(server_->Bodies().size(), 1u);
  EXPECT_EQ((*gateway)->SOAPRequests("DeletePortMapping").size(), 1u);
}

}  // namespace
}  // namespace velmora::host
