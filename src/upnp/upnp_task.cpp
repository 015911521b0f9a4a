#include "upnp/upnp_task.h"

#include <utility>

namespace velmora::upnp {

std::string activeBanner(std::string_view version, std::int64_t port) {
  return fmt::format(
      "Host Agent (v{}) Running  |  Direct Port: {} (UPnP Active)  |  Cloud Relay: Ready  |  "
      "Server: Online",
      version, port);
}

std::string inactiveBanner(std::string_view version, std::int64_t port) {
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
    sink.setUPnPStatus(std::string(kUPnPInactive));
    sink.setBanner(inactiveBanner(version, port));
    return;
  }
  holder.store(std::move(*mapping));
  sink.setUPnPStatus(std::string(kUPnPActive));
  sink.setBanner(activeBanner(version, port));
}

}  // namespace velmora::upnp
