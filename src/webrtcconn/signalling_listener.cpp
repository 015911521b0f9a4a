#include "webrtcconn/signalling_listener.h"

#include <optional>
#include <utility>

#include "base/interruptible_sleep.h"
#include "webrtcconn/data_channel_conn.h"
#include "webrtcconn/peer_connection.h"

namespace velmora::webrtcconn {

using Clock = std::chrono::steady_clock;

SignallingListener::SignallingListener(cvserver::Client& client, SignallingOptions options,
                                       std::stop_token cancel)
    : client_(client),
      options_(std::move(options)),
      cancel_link_(std::move(cancel), [this] { stop_.request_stop(); }),
      sweeper_([this] { SweepUntilStopped(stop_.get_token()); }),
      poller_([this] { HostListenWebRTC(stop_.get_token()); }) {}

SignallingListener::~SignallingListener() {
  stop_.request_stop();
  poller_.join();
  sweeper_.join();
  // No task is added any more. Each joins as the list goes, outside the lock that a task
  // takes at its end to mark itself done.
  std::list<OfferTask> remaining;
  {
    std::lock_guard lock(tasks_mutex_);
    remaining.splice(remaining.end(), tasks_);
  }
}

// Ticks on a fixed grid. A poll that overruns its interval is followed at once by one poll
// for all the ticks it missed, never by a burst.
void SignallingListener::HostListenWebRTC(std::stop_token stop) {
  const auto interval = options_.timings.poll_interval;
  auto next_tick = Clock::now() + interval;
  while (SleepUntil(stop, next_tick)) {
    PollOnce(stop);
    ReapFinishedTasks();
    next_tick += interval;
    const auto now = Clock::now();
    while (next_tick + interval <= now) next_tick += interval;
  }
}

void SignallingListener::PollOnce(std::stop_token stop) {
  const std::vector<std::string> keys = options_.sync_keys();
  if (keys.empty()) return;
  auto reply = client_.SignalPollOffer(options_.server_url(), keys);
  if (!reply || !reply->has_offer || reply->offer.empty()) return;
  if (!seen_.Take(reply->request_id, Clock::now())) return;
  StartOfferTask(stop, std::move(*reply));
}

void SignallingListener::SweepUntilStopped(std::stop_token stop) {
  while (SleepFor(stop, options_.timings.sweep_interval)) {
    seen_.Sweep(Clock::now(), options_.timings.retention);
  }
}

void SignallingListener::StartOfferTask(std::stop_token stop, cvserver::OfferPoll offer) {
  std::lock_guard lock(tasks_mutex_);
  OfferTask& task = tasks_.emplace_back();
  task.thread = std::jthread([this, stop, offer = std::move(offer), &task] {
    handleIncomingOffer(stop, offer.sync_key, offer.request_id, offer.offer);
    std::lock_guard done_lock(tasks_mutex_);
    task.done = true;
  });
}

void SignallingListener::ReapFinishedTasks() {
  std::list<OfferTask> finished;
  {
    std::lock_guard lock(tasks_mutex_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), tasks_, it);
      it = next;
    }
  }
  // Joined as `finished` goes, outside the lock: a finished task may still hold it.
}

void SignallingListener::handleIncomingOffer(std::stop_token stop, const std::string& sync_key,
                                             const std::string& request_id,
                                             const std::string& offer_text) {
  auto created = newPeerConnection(options_.servers, options_.ice);
  if (!created) return;
  std::unique_ptr<PeerConnection> peer = std::move(*created);
  // The stop ends every wait below by closing the peer connection.
  std::optional<std::stop_callback<std::function<void()>>> close_on_stop;
  close_on_stop.emplace(stop, [raw = peer.get()] { raw->Close(); });

  if (!peer->AcceptOffer(offer_text)) return;
  if (peer->WaitGathering(options_.timings.gathering) == PeerConnection::GatheringEnd::closed) {
    return;
  }
  auto answer = peer->AnswerText();
  if (!answer) return;
  if (!client_.SignalPostAnswer(options_.server_url(), sync_key, request_id, *answer)) return;
  std::unique_ptr<MessageChannel> channel =
      PeerConnection::WaitForChannel(peer, options_.timings.channel_wait);
  if (!channel) return;
  // From here the session's own connection decides when the peer connection closes; a stop
  // that came while the channel was being handed over has already closed it.
  close_on_stop.reset();
  options_.handle_connection(
      std::make_unique<DataChannelConn>(std::move(channel), options_.servers.relay_server_address),
      sync_key);
}

}  // namespace velmora::webrtcconn
