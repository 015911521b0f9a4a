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
#include "host/shutdown.h"
#include "support/host_process.h"

namespace velmora::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::CoordinationRecorder;
using fakes::HttpResponse;
using nlohmann::json;
using ::testing::ElementsAre;

// A host's configuration and the coordination server it talks to, in one scratch directory.
class PresenceTest : public ::testing::Test {
 protected:
  void startServer(CoordinationRecorder::Reply reply = {}) {
    auto started = CoordinationRecorder::Start(dir_.path() / "ca", std::move(reply));
    ASSERT_TRUE(started) << started.error().text();
    server_ = std::move(*started);
    // Made after the server, so that it trusts the server's CA.
    client_ = std::make_unique<cvserver::Client>();
  }

  std::shared_ptr<config::SharedConfig> makeConfig(std::vector<config::FolderEntry> folders,
                                                   bool auto_create = true) {
    config::HostConfig settings;
    settings.folders = std::move(folders);
    settings.server_url = server_->url();
    settings.listen_port = 18555;
    settings.relay_address = " relay.example:7000 ";
    settings.auto_create_folder = auto_create;
    return std::make_shared<config::SharedConfig>(std::move(settings), dir_.path() / "c.json");
  }

  fs::path target(std::string_view name) const { return dir_.path() / "targets" / name; }

  testing::TempDir dir_;
  std::unique_ptr<CoordinationRecorder> server_;
  std::unique_ptr<cvserver::Client> client_;
};

TEST_F(PresenceTest, RegistersEveryFolderWithAKeyInOrderAndCreatesTheirDestinations) {
  startServer();
  const auto config = makeConfig({
      {.name = "Photos", .sync_key = "VMK-1", .target_folder = target("photos"), .password = "p 1"},
      {.name = "No key", .sync_key = "", .target_folder = target("nokey"), .password = "x"},
      {.name = "Music", .sync_key = "VMK-2", .target_folder = "", .password = "p2"},
      {.name = "Docs", .sync_key = "VMK-3", .target_folder = target("a/b/docs"), .password = ""},
  });
  registerAllFolders(*config, "192.168.1.20", *client_);

  const auto bodies = server_->bodies();
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[0], (json{{"action", "register_host"},
                             {"host_lan_ip", "192.168.1.20"},
                             {"host_port", 18555},
                             {"password", "p 1"},
                             {"relay_address", " relay.example:7000 "},
                             {"sync_key", "VMK-1"},
                             {"target_folder_name", "Photos"}}));
  EXPECT_EQ(bodies[1]["sync_key"], "VMK-2");
  EXPECT_EQ(bodies[2]["sync_key"], "VMK-3");
  EXPECT_TRUE(fs::is_directory(target("photos")));
  EXPECT_TRUE(fs::is_directory(target("a/b/docs")));
  EXPECT_FALSE(fs::exists(target("nokey")));
}

TEST_F(PresenceTest, RefusedRegistrationsAndAutoCreateOffCreateNothingAndStopNothing) {
  startServer([](const json&) { return HttpResponse{.status = 500, .body = "down"}; });
  const auto config = makeConfig({{.sync_key = "VMK-1", .target_folder = target("one")},
                                  {.sync_key = "VMK-2", .target_folder = target("two")}},
                                 /*auto_create=*/false);
  registerAllFolders(*config, "127.0.0.1", *client_);
  EXPECT_EQ(server_->bodiesOf("register_host").size(), 2u);
  EXPECT_FALSE(fs::exists(target("")));
}

TEST_F(PresenceTest, HeartbeatGoesAtOnceThenOnTheIntervalWithTheKeysOfTheMoment) {
  startServer();
  const auto config = makeConfig({{.sync_key = "VMK-1"}, {.sync_key = ""}, {.sync_key = "VMK-2"}});
  std::stop_source stop;
  std::jthread beat([&] { runHeartbeat(*config, *client_, stop.get_token(), 20ms); });

  ASSERT_TRUE(server_->waitFor("heartbeat", 1));
  EXPECT_EQ(server_->bodiesOf("heartbeat")[0],
            (json{{"action", "heartbeat"}, {"sync_keys", {"VMK-1", "VMK-2"}}}));

  ASSERT_TRUE(config->UpdateAndSave([](config::HostConfig& c) -> Result<void> {
    c.folders.erase(c.folders.begin());
    c.folders.push_back({.sync_key = "VMK-3"});
    return {};
  }));
  // A beat that read the folders after the change carries the new list.
  const json changed = {"VMK-2", "VMK-3"};
  for (std::size_t n = 2;; ++n) {
    ASSERT_TRUE(server_->waitFor("heartbeat", n));
    if (server_->bodiesOf("heartbeat")[n - 1]["sync_keys"] == changed) break;
  }

  stop.request_stop();
  beat.join();  // a task that missed the stop signal would hang here
  const std::size_t sent = server_->bodiesOf("heartbeat").size();
  EXPECT_EQ(server_->actions(), std::vector<std::string>(sent, "heartbeat"));
}

struct DueCase {
  const char* name;
  int due, now, expected;  // seconds on the steady clock, interval 60
};

class HeartbeatSchedule : public ::testing::TestWithParam<DueCase> {};

TEST_P(HeartbeatSchedule, StaysOnTheGridAndNeverBursts) {
  const HeartbeatClock::time_point zero{};
  const auto at = [&](int s) { return zero + std::chrono::seconds(s); };
  EXPECT_EQ(nextHeartbeatDue(at(GetParam().due), at(GetParam().now), 60s), at(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Table, HeartbeatSchedule,
                         ::testing::Values(DueCase{"QuickRequest", 60, 61, 120},
                                           DueCase{"RequestEndsOnTheNextBeat", 60, 120, 120},
                                           DueCase{"OneBeatMissedIsDueAtOnce", 60, 150, 120},
                                           DueCase{"ManyBeatsMissedGiveOnlyOne", 60, 1000, 960},
                                           DueCase{"AfterTheCatchUpBackOnTheGrid", 960, 1001,
                                                   1020}),
                         [](const auto& info) { return std::string(info.param.name); });

// A mapping on a fake router, so that the shutdown's removal can be seen.
std::shared_ptr<upnp::MappingHolder> holdMappingOn(const fakes::FakeGateway& gateway) {
  upnp::UPnPClient router;
  router.control_url = gateway.url("/ctl/IPConn");
  router.service_type = "urn:schemas-upnp-org:service:WANIPConnection:1";
  auto holder = std::make_shared<upnp::MappingHolder>();
  holder->store(std::make_unique<upnp::Mapping>(router, 18555, "TCP", ""));
  return holder;
}

TEST_F(PresenceTest, ShutdownRemovesTheMappingThenSendsOfflineThenStopsEverything) {
  auto gateway = fakes::FakeGateway::Start();
  ASSERT_TRUE(gateway) << gateway.error().text();
  std::atomic<bool> mapping_removed_before_offline = false;
  startServer([&](const json&) {
    mapping_removed_before_offline = !(*gateway)->soapRequests("DeletePortMapping").empty();
    return HttpResponse{.body = R"({"ok":true})"};
  });
  const auto config = makeConfig({{.sync_key = "VMK-1"}, {.sync_key = ""}, {.sync_key = "VMK-2"}});
  const auto holder = holdMappingOn(**gateway);
  bool offline_sent_before_stop = false;
  ShutdownSequence shutdown(*holder, *config, *client_,
                            [&] { offline_sent_before_stop = server_->bodies().size() == 1; });

  shutdown.run();
  EXPECT_TRUE(mapping_removed_before_offline);
  EXPECT_FALSE(holder->holdsMapping());
  const json offline = {{"action", "set_offline"}, {"sync_keys", {"VMK-1", "VMK-2"}}};
  EXPECT_THAT(server_->bodies(), ElementsAre(offline));
  EXPECT_TRUE(offline_sent_before_stop);
}

TEST_F(PresenceTest, ShutdownWithNoKeysAndNoMappingSendsNothingAndStillStops) {
  startServer();
  const auto config = makeConfig({{.sync_key = ""}});
  upnp::MappingHolder holder;
  int stops = 0;
  ShutdownSequence shutdown(holder, *config, *client_, [&] { ++stops; });
  shutdown.run();
  shutdown.run();
  EXPECT_TRUE(server_->bodies().empty());
  EXPECT_EQ(stops, 1);
}

TEST_F(PresenceTest, ShutdownEnteredTwiceAtOnceRunsOnceAndBothReturnAfterTheOfflineNotice) {
  auto gateway = fakes::FakeGateway::Start();
  ASSERT_TRUE(gateway) << gateway.error().text();
  std::mutex mutex;
  std::vector<std::string> events;
  const auto note = [&](std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  };
  std::promise<void> open_gate;
  std::shared_future<void> gate = open_gate.get_future().share();
  startServer([&](const json&) {
    gate.wait();
    note("offline answered");
    return HttpResponse{.body = R"({"ok":true})"};
  });
  const auto config = makeConfig({{.sync_key = "VMK-1"}});
  const auto holder = holdMappingOn(**gateway);
  ShutdownSequence shutdown(*holder, *config, *client_, [] {});

  std::barrier together(2);
  const auto enter = [&] {
    together.arrive_and_wait();
    shutdown.run();
    note("returned");
  };
  std::jthread signal_thread(enter), window_thread(enter);
  ASSERT_TRUE(server_->waitFor("set_offline", 1));
  open_gate.set_value();
  signal_thread.join();
  window_thread.join();

  EXPECT_THAT(events, ElementsAre("offline answered", "returned", "returned"));
  EXPECT_EQ(server_->bodies().size(), 1u);
  EXPECT_EQ((*gateway)->soapRequests("DeletePortMapping").size(), 1u);
}

}  // namespace
}  // namespace velmora::host
