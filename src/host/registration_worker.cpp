#include "host/registration_worker.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "config/destination.h"

namespace velmora::host {

void registerAllFolders(const config::SharedConfig& config, const ServedAddress& served,
                        cvserver::Client& client) {
  // One copy for the whole round: the folders may change meanwhile, and every change queues
  // another round.
  const config::HostConfig settings = config.Snapshot();
  for (const config::FolderEntry& folder : settings.folders) {
    if (folder.sync_key.empty()) continue;
    (void)client.RegisterHost(settings.server_url, folder.sync_key, folder.password,
                              served.lan_address, served.listen_port, folder.name,
                              served.relay_address);
    (void)config::PrepareDestination(folder.target_folder,
                                     config::DestinationMoment::registration,
                                     settings.auto_create_folder);
  }
}

RegistrationWorker::RegistrationWorker(const config::SharedConfig& config,
                                       cvserver::Client& client, std::stop_token stop)
    : config_(config), client_(client), host_stop_(std::move(stop)) {
  thread_ = std::jthread([this](std::stop_token own) { Run(std::move(own)); });
}

RegistrationWorker::~RegistrationWorker() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void RegistrationWorker::Serve(ServedAddress served) {
  std::lock_guard lock(mutex_);
  served_ = std::move(served);
}

void RegistrationWorker::Queue(config::ServerCalls calls, std::function<void()> done) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(Job{std::move(calls), std::move(done)});
  }
  queued_.notify_one();
}

bool RegistrationWorker::RegisterAllAndWait(std::stop_token stop) {
  struct Finished {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool done = false;
  };
  // Shared with the job, which may run after this call gave up on the stop.
  auto finished = std::make_shared<Finished>();
  Queue(config::ServerCalls{.register_all = true}, [finished] {
    std::lock_guard lock(finished->mutex);
    finished->done = true;
    finished->changed.notify_all();
  });
  std::unique_lock lock(finished->mutex);
  return finished->changed.wait(lock, stop, [&] { return finished->done; });
}

void RegistrationWorker::Run(std::stop_token stop) {
  for (;;) {
    Job job;
    bool register_all = false;
    {
      std::unique_lock lock(mutex_);
      if (!queued_.wait(lock, stop, [&] { return !jobs_.empty(); })) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      const bool later_round = std::ranges::any_of(
          jobs_, [](const Job& later) { return later.calls.register_all; });
      // A change that waits for its round (the window's) keeps it, so that its answer comes
      // after the last registration, as the user was told.
      register_all = job.calls.register_all && (!later_round || job.done);
    }
    // Once the host stops, what is still queued is of no use to anybody.
    if (host_stop_.stop_requested()) continue;
    Make(job.calls, register_all);
    if (job.done && !host_stop_.stop_requested()) job.done();
  }
}

void RegistrationWorker::Make(const config::ServerCalls& calls, bool register_all) {
  ServedAddress served;
  {
    std::lock_guard lock(mutex_);
    served = served_;
  }
  for (const std::string& key : calls.unregister_keys) {
    (void)client_.UnregisterHost(calls.unregister_url, key);
  }
  if (!calls.register_folders.empty()) {
    // The server as the configuration names it now, as every other request of the host uses.
    const std::string server_url = config_.Snapshot().server_url;
    for (const config::FolderEntry& folder : calls.register_folders) {
      (void)client_.RegisterHost(server_url, folder.sync_key, folder.password, served.lan_address,
                                 served.listen_port, folder.name, served.relay_address);
    }
  }
  if (register_all) registerAllFolders(config_, served, client_);
}

}  // namespace velmora::host
