#include "host/shutdown.h"

namespace velmora::host {

ShutdownSequence::ShutdownSequence(upnp::MappingHolder& mapping, const config::SharedConfig& config,
                                   cvserver::Client& client, std::function<void()> stop_everything)
    : mapping_(mapping),
      config_(config),
      client_(client),
      stop_everything_(std::move(stop_everything)) {}

void ShutdownSequence::Run() {
  std::call_once(once_, [this] {
    // The router first: a forwarded port left behind would point at whatever takes this LAN
    // address next.
    (void)mapping_.CloseAndClear();
    const config::HostConfig settings = config_.Snapshot();
    const std::vector<std::string> keys = settings.GetAllSyncKeys();
    if (!keys.empty()) (void)client_.MarkOffline(settings.server_url, keys);
    stop_everything_();
  });
}

}  // namespace velmora::host
