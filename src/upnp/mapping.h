// One TCP port mapping on the router, how it is made at start, and the holder that keeps it
// until the shutdown sequence removes it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "upnp/cancel_token.h"
#include "upnp/timings.h"
#include "upnp/upnp_client.h"

namespace velmora::upnp {

// Used when the caller passes an empty description.
inline constexpr std::string_view kDefaultMappingDescription = "Corvanta File Sync";

class Mapping {
 public:
  Mapping(std::optional<UPnPClient> client, std::int64_t port, std::string protocol,
          std::string external_ip);
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  // Removes the mapping from the router. Only the first call from any thread sends the
  // removal; the mapping counts as closed even when that request fails, and later calls return
  // success without sending anything.
  Result<void> Close();

  const std::optional<UPnPClient>& Client() const { return client_; }
  std::int64_t ExternalPort() const { return external_port_; }
  std::int64_t InternalPort() const { return internal_port_; }
  const std::string& Protocol() const { return protocol_; }
  // The router's Internet address as it reported it, or empty.
  const std::string& ExternalIP() const { return external_ip_; }

 private:
  const std::optional<UPnPClient> client_;
  const std::int64_t external_port_;
  const std::int64_t internal_port_;
  const std::string protocol_;
  const std::string external_ip_;
  std::mutex mu_;  // guards closed_ and the removal itself
  bool closed_ = false;
};

// The address the router should forward to: the host's LAN address unless it is empty or
// 127.0.0.1, else our address as seen on the way to the router, else 127.0.0.1.
std::string ChooseInternalClient(std::string_view hint, std::string_view local_ip);

// Finds the gateway and maps `port` (external and internal alike) over TCP to this host with no
// lease expiry. GetExternalIPAddress failing leaves the external address empty.
Result<std::unique_ptr<Mapping>> AutoForward(const CancelToken& token, std::int64_t port,
                                             std::string_view hint, std::string_view description,
                                             const Timings& timings = {});

// The host's current mapping or none, shared by the UPnP task (which stores it) and the
// shutdown sequence (which closes it), each under the holder's lock.
class MappingHolder {
 public:
  // Keeps the mapping. When the shutdown sequence has already run, nothing would remove it
  // later and the process is about to end, so it is removed from the router at once.
  void Store(std::unique_ptr<Mapping> mapping);
  // Closes the held mapping, if any, empties the holder and marks it shut. Returns the
  // removal's error, which the shutdown sequence ignores.
  Result<void> CloseAndClear();
  bool HoldsMapping() const;

 private:
  mutable std::mutex mu_;
  std::unique_ptr<Mapping> mapping_;
  bool shut_ = false;
};

}  // namespace velmora::upnp
