#include "host/shutdown.h"

namespace velmora::host {

ShutdownSequence::ShutdownSequence(std::shared_ptr<upnp::MappingHolder> mapping,
                                   std::shared_ptr<const config::SharedConfig> config,
                                   cvserver::Client& client, std::stop_source stop_signal,
                                   std::stop_source cancellation)
    : mapping_(std::move(mapping)),
      config_(std::move(config)),
      client_(client),
      stop_signal_(std::move(stop_signal)),
      cancellation_(std::move(cancellation)) {}

void ShutdownSequence::run() {
  std::call_once(once_, [this] {
    // The router first: a forwarded port left behind would point at whatever takes this LAN
    // address next.
    (void)mapping_->closeAndClear();
    const config::HostConfig settings = config_->snapshot();
    const std::vector<std::string> keys = settings.GetAllSyncKeys();
    if (!keys.empty()) (void)client_.MarkOffline(settings.server_url, keys);
    stop_signal_.request_stop();
    cancellation_.request_stop();
  });
}

}  // namespace velmora::host
