// The time limits and rhythms of the router port mapping, gathered so tests can shorten them.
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
  // The mapping task's own limit on each gateway search, on top of the host's cancellation.
  std::chrono::milliseconds task_limit{5000};

  // How often the mapping task makes sure the router still holds the mapping, and looks for a
  // router again while none holds it. Many home routers restart daily and forget their
  // mappings; ten minutes bounds how long direct connections are lost then, at the cost of one
  // small request (a SOAP lookup or one datagram) per check, which any router bears.
  std::chrono::milliseconds check_interval{std::chrono::minutes(10)};
  // The lease asked for by NAT-PMP and PCP, and over UPnP where a mapping without expiry is
  // refused; a lease is renewed at half the time the router granted (or at the next check).
  std::chrono::seconds lease{3600};

  // PCP: the first retransmission timeout (RFC 6887's IRT; later ones double up to 1024 s), how
  // long one attempt retransmits before it gives up (the task tries again at the next check),
  // and the bound of the removal at shutdown.
  std::chrono::milliseconds pcp_initial_retransmission{3000};
  std::chrono::milliseconds pcp_attempt{10000};
  std::chrono::milliseconds pcp_removal{4000};
  // NAT-PMP: libnatpmp retransmits after 250 ms, doubling each time; the bounds of one attempt
  // and of the removal at shutdown.
  std::chrono::milliseconds natpmp_attempt{4000};
  std::chrono::milliseconds natpmp_removal{2000};
};

}  // namespace velmora::upnp
