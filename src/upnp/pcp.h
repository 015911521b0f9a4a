// A small PCP client (RFC 6887) for the one thing the host needs: a MAP of its TCP port on the
// default gateway, renewed before it runs out and deleted at shutdown.
#pragma once

#include <netinet/in.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "upnp/mapping.h"
#include "upnp/timings.h"

namespace velmora::upnp {

inline constexpr std::uint8_t kPCPVersion = 2;
inline constexpr std::uint8_t kPCPOpcodeMap = 1;
inline constexpr std::uint8_t kPCPProtocolTCP = 6;
inline constexpr std::size_t kPCPMapRequestBytes = 60;

using PCPNonce = std::array<std::uint8_t, 12>;

struct PCPMapRequest {
  PCPNonce nonce{};
  in_addr client{};  // our own address as the server sees it
  std::uint32_t lifetime_seconds = 0;  // 0 deletes the mapping
  std::uint16_t internal_port = 0;
  std::uint16_t suggested_external_port = 0;
};

// The 60 bytes of a MAP request for TCP: the common header with the client's address as an
// IPv4-mapped IPv6 address, then the MAP payload with the suggested external address left as
// the IPv4-mapped wildcard.
std::vector<std::uint8_t> EncodePCPMapRequest(const PCPMapRequest& request);

struct PCPMapResponse {
  std::uint8_t result_code = 0;
  std::uint32_t lifetime_seconds = 0;
  std::uint32_t epoch = 0;
  PCPNonce nonce{};
  std::uint8_t protocol = 0;
  std::uint16_t internal_port = 0;
  std::uint16_t external_port = 0;
  std::string external_ip;  // dotted IPv4, or empty when the address is not IPv4-mapped
};

// Reads a MAP response. Fails with "router speaks NAT-PMP, not PCP" for a NAT-PMP server's
// answer (version 0), and with "not a PCP MAP response" for anything else that is not one.
Result<PCPMapResponse> DecodePCPMapResponse(std::span<const std::uint8_t> datagram);

// The name of a PCP result code ("NOT_AUTHORIZED"), or "result {code}" for one not in RFC 6887.
std::string PCPResultName(std::uint8_t code);

// RFC 6887's retransmission timeouts for a request: the first RT = (1 + RAND) * IRT, then
// RT = (1 + RAND) * min(2 * RTprev, MRT), with RAND drawn from [-0.1, 0.1] anew each time and
// MRT = 1024 s. `random` yields RAND.
class PCPRetransmission {
 public:
  static constexpr std::chrono::milliseconds kMaxRetransmission{1024'000};

  PCPRetransmission(std::chrono::milliseconds initial, std::function<double()> random);
  std::chrono::milliseconds Next();

 private:
  const std::chrono::milliseconds initial_;
  std::function<double()> random_;
  std::chrono::milliseconds previous_{0};
};

// Maps `port` (external as internal) on the PCP server at `gateway` for `timings.lease`. The
// request is retransmitted on RFC 6887's schedule until an answer comes, `timings.pcp_attempt`
// has passed or `stop` fires. Fails with "PCP MAP failed: {cause}"; a mapping on another external
// port than `port` is deleted again and refused.
Result<std::unique_ptr<Mapping>> MapOverPCP(in_addr gateway, std::int64_t port,
                                            const Timings& timings, std::stop_token stop);

}  // namespace velmora::upnp
