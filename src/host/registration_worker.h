// The coordination server calls that follow a change of the folders, made on a thread of their
// own so that no change, and no window, waits for a slow server.
//
// Registrations send what the running host actually serves: the LAN address chosen at start,
// the port it is bound to and the relay address its relay tasks use, all until the host
// restarts; and the coordination server's URL as the configuration says now.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "config/folder_service.h"
#include "config/host_config.h"
#include "cvserver/client.h"

namespace velmora::host {

// What the host serves until it restarts, as registrations tell the server.
struct ServedAddress {
  std::string lan_address{};
  std::int64_t listen_port = 0;
  std::string relay_address{};
};

// Registers the folders one after the other in list order, waiting for each, and skips folders
// without a sync key; each registered folder's destination is made when the registration rule
// says so (config/destination.h). Failures are ignored: the next change, or the next start, is
// the only retry.
void registerAllFolders(const config::SharedConfig& config, const ServedAddress& served,
                        cvserver::Client& client);

class RegistrationWorker final : public config::ServerCallQueue {
 public:
  // Starts the worker's thread. Requests under way when the host stops are abandoned by
  // `client`; queued ones are dropped then.
  RegistrationWorker(const config::SharedConfig& config, cvserver::Client& client,
                     std::stop_token stop);
  // Stops the thread (after the request under way) and joins it.
  ~RegistrationWorker() override;
  RegistrationWorker(const RegistrationWorker&) = delete;
  RegistrationWorker& operator=(const RegistrationWorker&) = delete;

  // Set once at start, before anything is queued.
  void Serve(ServedAddress served);

  // Calls are made in the order they were queued. A registration of every folder that nobody
  // waits for is left out when a later one is already queued, since that one reads the newer
  // folders anyway.
  void Queue(config::ServerCalls calls, std::function<void()> done) override;

  // Registers every folder and waits until that is over; false when `stop` came first.
  bool RegisterAllAndWait(std::stop_token stop);

 private:
  struct Job {
    config::ServerCalls calls;
    std::function<void()> done;
  };
  void Run(std::stop_token stop);
  void Make(const config::ServerCalls& calls, bool register_all);

  const config::SharedConfig& config_;
  cvserver::Client& client_;
  std::stop_token host_stop_;
  ServedAddress served_;
  std::mutex mutex_;
  std::condition_variable_any queued_;
  std::deque<Job> jobs_;
  // Last: stopped and joined before what it uses goes.
  std::jthread thread_;
};

}  // namespace velmora::host
