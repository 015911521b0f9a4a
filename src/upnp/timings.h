// The time limits of the router port-mapping attempt, gathered so tests can shorten them.
#pragma once

#include <chrono>

namespace velmora::upnp {

struct Timings {
  // Send and receive deadline of every SSDP socket.
  std::chrono::milliseconds ssdp_socket_deadline{3500};
  // How long the search waits for the first answer that names a description.
  std::chrono::milliseconds ssdp_wait{3600};
  // Whole-request limit of every HTTP request (description fetch and each SOAP action).
  std::chrono::milliseconds http_request{4000};
  // The UPnP task's own limit on the gateway search, on top of the host's cancellation.
  std::chrono::milliseconds task_limit{5000};
};

}  // namespace velmora::upnp
