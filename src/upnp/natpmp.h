// The mapping held over NAT-PMP (RFC 6886), through Debian's libnatpmp, on the default gateway.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <stop_token>

#include "base/error.h"
#include "upnp/mapping.h"
#include "upnp/timings.h"

namespace velmora::upnp {

// Maps `port` (external as internal) over TCP on the NAT-PMP server at `gateway` for
// `timings.lease`, then asks for the external address. Requests are retransmitted on the
// library's schedule (250 ms, doubling) until an answer comes, `timings.natpmp_attempt` has
// passed or `stop` fires. Fails with "NAT-PMP mapping failed: {cause}"; a mapping on another
// external port than `port` is deleted again and refused.
Result<std::unique_ptr<Mapping>> MapOverNATPMP(in_addr gateway, std::int64_t port,
                                               const Timings& timings, std::stop_token stop);

}  // namespace velmora::upnp
