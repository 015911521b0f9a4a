/*
 * Runs one forwarding attempt under a token that joins the stop with a deadline, and hands the
 * mapping to the holder before reporting true.
 */
#include "upnp/upnp_task.h"

#include <utility>

namespace velmora::upnp {

void RunUPnPTask(std::stop_token stop, std::int64_t port, std::string lan_address,
                 MappingHolder& holder, const MappingOutcome& outcome, const Timings& timings) {
  const CancelToken token{std::move(stop), CancelToken::Clock::now() + timings.task_limit};
  Result<std::unique_ptr<Mapping>> mapping =
      AutoForward(token, port, lan_address, kHostMappingDescription, timings);
  // A null mapping without an error also counts as not mapped.
  if (!mapping || !*mapping) {
    outcome(false);
    return;
  }
  holder.Store(std::move(*mapping));
  outcome(true);
}

}  // namespace velmora::upnp
