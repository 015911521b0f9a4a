#include "upnp/upnp_task.h"

#include <utility>

namespace velmora::upnp {

std::string ActiveBanner(std::string_view version, std::int64_t port) {
  return fmt::format(
      "Host Agent (v{}) Running  |  Direct Port: {} (UPnP Active)  |  Cloud Relay: Ready  |  "
      "Server: Online",
      version, port);
}

std::string InactiveBanner(std::string_view version, std::int64_t port) {
  return fmt::format(
      "Host Agent (v{}) Running  |  Direct Port: {}  |  Cloud Relay: Ready  |  Server: Online",
      version, port);
}

void RunUPnPTask(std::stop_token stop, std::int64_t port, std::string lan_address,
                 std::string version, MappingHolder& holder, StatusSink sink,
                 const Timings& timings) {
  const CancelToken token{std::move(stop), CancelToken::Clock::now() + timings.task_limit};
  Result<std::unique_ptr<Mapping>> mapping =
      AutoForward(token, port, lan_address, kHostMappingDescription, timings);
  if (!mapping || !*mapping) {
    sink.set_upnp_status(std::string(kUPnPInactive));
    sink.set_banner(InactiveBanner(version, port));
    return;
  }
  holder.Store(std::move(*mapping));
  sink.set_upnp_status(std::string(kUPnPActive));
  sink.set_banner(ActiveBanner(version, port));
}

}  // namespace velmora::upnp
