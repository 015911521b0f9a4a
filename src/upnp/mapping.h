// The host's TCP port mapping on the router, whichever protocol holds it, and the holder that
// keeps it until the shutdown sequence removes it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "upnp/cancel_token.h"
#include "upnp/port_mapper.h"
#include "upnp/timings.h"

namespace velmora::upnp {

// Used when the caller passes an empty description.
inline constexpr std::string_view kDefaultMappingDescription = "Corvanta File Sync";

class Mapping {
 public:
  // `port` is both the external and the internal port; `mapper` (may be null: nothing to
  // refresh or remove) is the protocol that made it, and `grant` what the router granted.
  Mapping(std::unique_ptr<PortMapper> mapper, std::int64_t port, Grant grant);
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  // Removes the mapping from the router. Only the first call from any thread sends the
  // removal; the mapping counts as closed even when that request fails, and later calls return
  // success without sending anything.
  Result<void> Close();
  // Makes sure the router still holds the mapping (see PortMapper::Refresh) and keeps what it
  // granted. A closed mapping is neither refreshed nor made again: that fails.
  Result<Grant> Refresh(std::stop_token cancel);

  // "UPnP", "PCP" or "NAT-PMP"; empty without a mapper.
  std::string_view RouterProtocol() const;
  std::int64_t ExternalPort() const { return external_port_; }
  std::int64_t InternalPort() const { return internal_port_; }
  const std::string& Protocol() const { return protocol_; }
  // What the router granted at the last refresh (or at the start).
  Grant Granted() const;
  // The router's Internet address as it last reported it, or empty.
  std::string ExternalIP() const { return Granted().external_ip; }

 private:
  const std::unique_ptr<PortMapper> mapper_;
  const std::int64_t external_port_;
  const std::int64_t internal_port_;
  const std::string protocol_ = "TCP";
  mutable std::mutex mu_;  // guards closed_, grant_ and every request to the router
  bool closed_ = false;
  Grant grant_;
};

// The address the router should forward to: the host's LAN address unless it is empty or
// 127.0.0.1, else our address as seen on the way to the router, else 127.0.0.1.
std::string ChooseInternalClient(std::string_view hint, std::string_view local_ip);

// Finds the gateway and maps `port` (external and internal alike) over UPnP and TCP to this host
// with no lease expiry. GetExternalIPAddress failing leaves the external address empty.
Result<std::unique_ptr<Mapping>> AutoForward(const CancelToken& token, std::int64_t port,
                                             std::string_view hint, std::string_view description,
                                             const Timings& timings = {});

// The host's current mapping or none, shared by the mapping task (which stores and refreshes
// it) and the shutdown sequence (which closes it), each under the holder's lock.
class MappingHolder {
 public:
  // Keeps the mapping in place of any held before (which is let go without a removal: the task
  // replaces a mapping that the router no longer holds). When the shutdown sequence has already
  // run, nothing would remove it later and the process is about to end, so it is removed from
  // the router at once.
  void Store(std::unique_ptr<Mapping> mapping);
  // Refreshes the held mapping; fails when none is held. `stop` and the shutdown sequence both
  // cut a refresh short, so that neither waits for a router that does not answer.
  Result<Grant> Refresh(std::stop_token stop);
  // Closes the held mapping, if any, empties the holder and marks it shut. Returns the
  // removal's error, which the shutdown sequence ignores.
  Result<void> CloseAndClear();
  bool HoldsMapping() const;

 private:
  mutable std::mutex mu_;
  std::unique_ptr<Mapping> mapping_;
  bool shut_ = false;
  // Fired by the shutdown sequence before it waits for the lock.
  std::stop_source closing_;
};

}  // namespace velmora::upnp
