// The listener against a coordination server in this process and the real stack. The client's
// side of a connection (a data channel that opens) is the end-to-end tests' business.
#include "webrtcconn/signalling_listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "fakes/coordination_recorder.h"
#include "webrtcconn/peer_connection.h"
#include "webrtcconn/test_offer.h"

namespace velmora::webrtcconn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::CoordinationRecorder;
using fakes::HTTPResponse;
using nlohmann::json;

HTTPResponse OfferReply(std::string_view request_id, std::string_view offer) {
  return {.body = json{
              {"ok", true},
              {"has_offer", true},
              {"sync_key", "VMK-1"},
              {"request_id", request_id},
              {"offer",
               offer}}.dump()};
}

class SignallingListenerTest : public ::testing::Test {
 protected:
  // `poll_reply` answers every "signal_poll_offer"; other actions get {"ok":true}.
  void StartServer(std::function<HTTPResponse(int poll_number)> poll_reply) {
    auto started = CoordinationRecorder::Start(
        dir_ / "ca", [this, poll_reply = std::move(poll_reply)](const json& body) {
          if (body.value("action", "") != "signal_poll_offer")
            return HTTPResponse{.body = R"({"ok":true})"};
          return poll_reply(polls_++);
        });
    ASSERT_TRUE(started) << started.error().Text();
    server_ = std::move(*started);
    client_ = std::make_unique<cvserver::Client>();  // after the server: trusts its CA
  }

  void StartListener(std::vector<std::string> keys, std::stop_token cancel = {},
                     std::chrono::milliseconds channel_wait = 200ms) {
    SignallingOptions options{
        .server_url = [url = server_->URL()] { return url; },
        .sync_keys =
            [this, keys] {
              std::lock_guard lock(mutex_);
              ++key_requests_;
              changed_.notify_all();
              return keys;
            },
        .handle_connection = [](std::unique_ptr<transport::Connection>,
                                const std::string&) { ADD_FAILURE() << "no channel can open"; },
        .servers = testdata::kUnreachableServers,
        .ice = {},
        .timings = {.poll_interval = 20ms, .gathering = 200ms, .channel_wait = channel_wait},
    };
    listener_ = std::make_unique<SignallingListener>(*client_, std::move(options), cancel);
  }

  void WaitForKeyRequests(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return key_requests_ >= count; });
  }

  fs::path dir_ =
      fs::temp_directory_path() / ("signalling-test-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::unique_ptr<CoordinationRecorder> server_;
  std::unique_ptr<cvserver::Client> client_;
  std::atomic<int> polls_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  int key_requests_ = 0;
  std::unique_ptr<SignallingListener> listener_;

  void TearDown() override {
    listener_.reset();
    fs::remove_all(dir_);
  }
};

TEST_F(SignallingListenerTest, AHostWithoutFoldersNeverAsksForOffers) {
  StartServer([](int) { return HTTPResponse{}; });
  StartListener({});
  WaitForKeyRequests(5);
  listener_.reset();
  EXPECT_TRUE(server_->Bodies().empty());
}

TEST_F(SignallingListenerTest, AnOfferReturnedByManyPollsIsAnsweredOnceWithTypeFirst) {
  StartServer([](int) { return OfferReply("req-1", testdata::OfferText()); });
  StartListener({"VMK-1", "VMK-2"});
  ASSERT_TRUE(server_->WaitFor("signal_post_answer", 1));
  ASSERT_TRUE(
      server_->WaitFor("signal_poll_offer", server_->BodiesOf("signal_poll_offer").size() + 5));
  listener_.reset();

  const auto polls = server_->BodiesOf("signal_poll_offer");
  EXPECT_EQ(polls.front()["sync_keys"], json::array({"VMK-1", "VMK-2"}));
  const auto answers = server_->BodiesOf("signal_post_answer");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["sync_key"], "VMK-1");
  EXPECT_EQ(answers[0]["request_id"], "req-1");
  const std::string answer = answers[0]["answer"];
  EXPECT_TRUE(answer.starts_with(R"({"type":"answer","sdp":"v=0)")) << answer;
}

TEST_F(SignallingListenerTest, OffersThatCannotBeAnsweredGetNoAnswer) {
  const std::vector<HTTPResponse> replies = {
      OfferReply("not-json", "this is not JSON"),
      OfferReply("bad-sdp", testdata::OfferText("offer", "v=0 nonsense")),
      OfferReply("empty", ""),
      {.body = R"({"ok":true,"has_offer":false,"request_id":"none","offer":"x"})"},
      {.status = 500, .body = R"({"error":"down"})"},
  };
  StartServer(
      [&replies](int poll) { return replies[std::min<std::size_t>(poll, replies.size() - 1)]; });
  StartListener({"VMK-1"});
  ASSERT_TRUE(server_->WaitFor("signal_poll_offer", replies.size() + 1));
  listener_.reset();  // joins every offer task, so each has run to its end
  EXPECT_TRUE(server_->BodiesOf("signal_post_answer").empty());
}

// The client has the channel wait to open its data channel; a peer that never does is dropped
// while the listener runs on. The wait here is short; a task that ignored it would hold its
// peer connection for the default 15 s or longer.
TEST_F(SignallingListenerTest, APeerThatNeverOpensAChannelIsDroppedWhenTheChannelWaitEnds) {
  StartServer([](int) { return OfferReply("req-1", testdata::OfferText()); });
  StartListener({"VMK-1"}, {}, 200ms);
  ASSERT_TRUE(server_->WaitFor("signal_post_answer", 1));
  EXPECT_TRUE(WaitUntilNoPeerConnectionIsOpen(10s));
  // Still polling: the drop was the offer task's own, not a shutdown.
  EXPECT_TRUE(
      server_->WaitFor("signal_poll_offer", server_->BodiesOf("signal_poll_offer").size() + 2));
}

TEST_F(SignallingListenerTest, CancellationEndsPollingAndOfferTasksThatWait) {
  // Once the answer is posted the offer task waits for a channel that never comes.
  StartServer([](int) { return OfferReply("req-1", testdata::OfferText()); });
  std::stop_source cancel;
  StartListener({"VMK-1"}, cancel.get_token(), std::chrono::hours(1));
  ASSERT_TRUE(server_->WaitFor("signal_post_answer", 1));
  cancel.request_stop();
  const std::size_t polls = server_->BodiesOf("signal_poll_offer").size();
  listener_.reset();  // would hang if a task ignored the cancellation
  EXPECT_LE(server_->BodiesOf("signal_poll_offer").size(), polls + 1);
}

}  // namespace
}  // namespace velmora::webrtcconn
