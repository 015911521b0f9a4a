// The WebRTC signalling listener: the host cannot be dialled, so it asks the coordination
// server for offers that clients posted under its sync keys, answers each with a peer
// connection of its own (all candidates inside the one answer, no trickling), and hands the
// first data channel the client opens to the connection handler.
//
// The listener owns every thread it starts (the poll loop, the sweeper and one task per offer)
// and joins them when it is destroyed. Nothing here reports anything: a failed poll is followed
// by the next one, a failed offer is dropped and its peer connection closed.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "cvserver/client.h"
#include "transport/connection.h"
#include "webrtcconn/ice_settings.h"
#include "webrtcconn/seen_offers.h"

namespace velmora::webrtcconn {

struct SignallingTimings {
  std::chrono::milliseconds poll_interval{1200};
  std::chrono::milliseconds sweep_interval{std::chrono::seconds(30)};
  // An offer taken is not taken again for this long (until the first sweep after it).
  std::chrono::milliseconds retention{std::chrono::seconds(120)};
  // The answer goes out with the candidates found by then, complete or not.
  std::chrono::milliseconds gathering{3500};
  // After the answer is posted, the client has this long to open its data channel.
  std::chrono::milliseconds channel_wait{std::chrono::seconds(15)};
};

struct SignallingOptions {
  // Asked afresh before every request, like every other request of the host.
  std::function<std::string()> server_url;
  // Asked afresh before every poll, so added and removed folders count from the next one.
  std::function<std::vector<std::string>()> sync_keys;
  // Takes the connection of a client's first data channel and the offer's sync key. It runs
  // on the offer's own task, which ends when it returns.
  std::function<void(std::unique_ptr<transport::Connection>, const std::string& sync_key)>
      handle_connection;
  ICEServerSettings servers;
  ICETimeouts ice;
  SignallingTimings timings;
};

class SignallingListener {
 public:
  // Starts polling at once. `cancel` (the host's cancellation) stops it like the destructor:
  // no further poll, and offer tasks still waiting give up and close their peer connections.
  SignallingListener(cvserver::Client& client, SignallingOptions options, std::stop_token cancel);
  // Stops and joins every task. An offer task serving a session is joined only when its
  // handler returns.
  ~SignallingListener();
  SignallingListener(const SignallingListener&) = delete;
  SignallingListener& operator=(const SignallingListener&) = delete;

 private:
  struct OfferTask {
    std::jthread thread;
    bool done = false;  // under tasks_mutex_
  };

  void HostListenWebRTC(std::stop_token stop);
  void SweepUntilStopped(std::stop_token stop);
  void PollOnce(std::stop_token stop);
  void StartOfferTask(std::stop_token stop, cvserver::OfferPoll offer);
  void handleIncomingOffer(std::stop_token stop, const std::string& sync_key,
                           const std::string& request_id, const std::string& offer_text);
  void ReapFinishedTasks();

  cvserver::Client& client_;
  const SignallingOptions options_;
  SeenOffers seen_;
  std::mutex tasks_mutex_;
  std::list<OfferTask> tasks_;
  // Declared last: stopped and joined first, while everything they use still exists.
  std::stop_source stop_;
  std::stop_callback<std::function<void()>> cancel_link_;
  std::jthread sweeper_;
  std::jthread poller_;
};

}  // namespace velmora::webrtcconn
