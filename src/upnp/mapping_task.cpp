#include "upnp/mapping_task.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/interruptible_sleep.h"
#include "upnp/gateway.h"
#include "upnp/natpmp.h"
#include "upnp/pcp.h"
#include "upnp/upnp_client.h"
#include "upnp/upnp_mapper.h"

namespace velmora::upnp {
namespace {

using Clock = std::chrono::steady_clock;

class MappingTask {
 public:
  MappingTask(std::stop_token stop, const MappingTaskOptions& options, MappingHolder& holder,
              const MappingEvents& events)
      : stop_(std::move(stop)), options_(options), holder_(holder), events_(events) {}

  void Run() {
    MapAnew();
    while (SleepUntil(stop_, next_check_)) {
      if (holder_.HoldsMapping()) {
        Result<Grant> refreshed = holder_.Refresh(stop_);
        if (refreshed) {
          Took(*refreshed);
          // Also back after a round that found nothing while the router was away.
          Report(MappingState{held_protocol_});
          continue;
        }
        // Cut short by the stop or the shutdown sequence: the task is about to end.
        if (refreshed.error().Is(ErrorKind::cancelled) || stop_.stop_requested()) return;
      }
      MapAnew();
    }
  }

 private:
  // Each protocol in turn until one maps. "Not mapped" is told once the whole round has failed,
  // and also after the very first attempt that fails, so that the first UPnP attempt's outcome is
  // told when it always was.
  void MapAnew() {
    for (std::string_view protocol : options_.protocols) {
      if (stop_.stop_requested()) return;
      std::unique_ptr<Mapping> mapping = MapOver(protocol);
      if (mapping) {
        const Grant grant = mapping->Granted();
        holder_.Store(std::move(mapping));
        held_protocol_ = protocol;
        Took(grant);
        Report(MappingState{protocol});
        return;
      }
      TellFirstOutcome();
    }
    Report(MappingState{});
    next_check_ = Clock::now() + options_.timings.check_interval;
  }

  std::unique_ptr<Mapping> MapOver(std::string_view protocol) {
    if (protocol == kUPnPProtocol) return MapOverUPnP();
    const std::optional<in_addr> gateway = Gateway();
    if (!gateway) return nullptr;
    Result<std::unique_ptr<Mapping>> mapping =
        protocol == kPCPProtocol
            ? MapOverPCP(*gateway, options_.port, options_.timings, stop_)
            : MapOverNATPMP(*gateway, options_.port, options_.timings, stop_);
    return mapping ? std::move(*mapping) : nullptr;
  }

  // The documented attempt (a mapping without expiry), then, from a router that refused it, a
  // lease.
  std::unique_ptr<Mapping> MapOverUPnP() {
    const CancelToken token{stop_, Clock::now() + options_.timings.task_limit};
    Result<UPnPClient> client = DiscoverWithHint(token, options_.lan_address, options_.timings);
    if (!client) return nullptr;
    Result<std::unique_ptr<Mapping>> mapping = ForwardThrough(
        *client, options_.port, options_.lan_address, kHostMappingDescription, 0);
    if (mapping) return std::move(*mapping);
    TellFirstOutcome();
    mapping = ForwardThrough(*client, options_.port, options_.lan_address,
                             kHostMappingDescription, options_.timings.lease.count());
    return mapping ? std::move(*mapping) : nullptr;
  }

  std::optional<in_addr> Gateway() const {
    if (!options_.gateway.empty()) return ParseIPv4Address(options_.gateway);
    Result<in_addr> gateway = DefaultGateway();
    return gateway ? std::optional(*gateway) : std::nullopt;
  }

  // What the router granted: when to look again, and whether its address changed.
  void Took(const Grant& grant) {
    Clock::duration wait = options_.timings.check_interval;
    if (grant.lifetime_seconds > 0) {
      wait = std::min(wait, Clock::duration(std::chrono::seconds(grant.lifetime_seconds)) / 2);
    }
    next_check_ = Clock::now() + wait;
    if (grant.external_ip.empty()) return;
    if (!external_ip_.empty() && grant.external_ip != external_ip_ &&
        events_.external_address_changed) {
      events_.external_address_changed(external_ip_, grant.external_ip);
    }
    external_ip_ = grant.external_ip;
  }

  void TellFirstOutcome() {
    if (!reported_) Report(MappingState{});
  }

  void Report(const MappingState& state) {
    if (reported_ && state == last_reported_) return;
    reported_ = true;
    last_reported_ = state;
    if (events_.state_changed) events_.state_changed(state);
  }

  const std::stop_token stop_;
  const MappingTaskOptions& options_;
  MappingHolder& holder_;
  const MappingEvents& events_;
  Clock::time_point next_check_;
  std::string_view held_protocol_;  // of the mapping in the holder
  std::string external_ip_;
  bool reported_ = false;
  MappingState last_reported_;
};

}  // namespace

void RunMappingTask(std::stop_token stop, const MappingTaskOptions& options,
                    MappingHolder& holder, const MappingEvents& events) {
  MappingTask(std::move(stop), options, holder, events).Run();
}

}  // namespace velmora::upnp
