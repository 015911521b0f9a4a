/*
 * Creates, renews and deletes one TCP port mapping by exchanging PCP datagrams over a connected
 * UDP socket. MapOverPCP draws a nonce, builds a mapper and calls Refresh, which goes through
 * Request to Exchange; there the request is encoded and sent, and incoming datagrams are decoded
 * until one matches. Nonce, port and timings stay fixed for the mapper's life, so a deletion
 * differs from a renewal only in its lifetime of 0 and its time limit. Each exchange has its own
 * socket and schedule, and nothing carries over to the next.
 */
#include "upnp/pcp.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <utility>

#include "base/unique_fd.h"
#include "base/waker.h"
#include "upnp/gateway.h"

namespace velmora::upnp {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kPCPHeaderBytes = 24;
// The 24-byte header plus 36 bytes of MAP payload: nonce 12, protocol and reserved 4, two ports 4,
// external address 16.
constexpr std::size_t kPCPMapResponseBytes = 60;
constexpr std::uint8_t kResponseBit = 0x80;

// Appends in network byte order, whatever the host's: 18420 is 0x47f4 and goes out as 0x47, 0xf4.
void PutU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// An IPv4 address as the IPv4-mapped IPv6 address ::ffff:a.b.c.d that PCP carries.
void PutMappedIPv4(std::vector<std::uint8_t>& out, in_addr address) {
  out.insert(out.end(), 10, 0);
  out.push_back(0xff);
  out.push_back(0xff);
  // `s_addr` is already in network order, so its bytes are copied as they lie; PutU32 would
  // reverse them on a little-endian host.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&address.s_addr);
  out.insert(out.end(), bytes, bytes + 4);
}

// Checks no bounds: `at + 1` must lie inside `in`. The decoder ensures this by testing the
// datagram's length first.
std::uint16_t GetU16(std::span<const std::uint8_t> in, std::size_t at) {
  return static_cast<std::uint16_t>((in[at] << 8) | in[at + 1]);
}

std::uint32_t GetU32(std::span<const std::uint8_t> in, std::size_t at) {
  // Each byte is widened before the shift; as a promoted int, a byte of 0x80 or more shifted by 24
  // would reach the sign bit.
  return (std::uint32_t{in[at]} << 24) | (std::uint32_t{in[at + 1]} << 16) |
         (std::uint32_t{in[at + 2]} << 8) | std::uint32_t{in[at + 3]};
}

// Needs 16 bytes in `address`. The result is empty unless the first 12 are the IPv4-mapped prefix,
// so a native IPv6 address yields no text.
std::string MappedIPv4Text(std::span<const std::uint8_t> address) {
  static constexpr std::uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (!std::equal(std::begin(kPrefix), std::end(kPrefix), address.begin())) return {};
  in_addr v4{};
  std::copy_n(address.begin() + 12, 4, reinterpret_cast<std::uint8_t*>(&v4.s_addr));
  return IPv4Text(v4);
}

double RandomFactor() {
  // One generator per thread, seeded on first use, so concurrent exchanges need no lock.
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(-0.1, 0.1)(generator);
}

PCPNonce NewNonce() {
  std::random_device source;
  PCPNonce nonce{};
  for (std::uint8_t& byte : nonce) byte = static_cast<std::uint8_t>(source());
  return nonce;
}

// A UDP socket connected to the server, and our own address on the way there.
struct ServerSocket {
  UniqueFd fd;
  in_addr local{};
};

Result<ServerSocket> ConnectToServer(in_addr gateway) {
  ServerSocket socket{UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), {}};
  if (!socket.fd) return FailErrno();
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr = gateway;
  server.sin_port = htons(kNATPMPAndPCPPort);
  // Connecting a UDP socket sends nothing. It fixes the peer, so datagrams from other senders are
  // not delivered, and it lets an ICMP refusal show up as an error on the socket.
  if (::connect(socket.fd.Get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
    return FailErrno();
  }
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // Must follow connect: only then has the kernel picked the route, and with it the local address
  // that the request has to carry.
  if (::getsockname(socket.fd.Get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return FailErrno();
  }
  socket.local = local.sin_addr;
  return socket;
}

// The external port and result code are left out on purpose: the server may assign another port or
// refuse, and both are still answers to this request.
bool Answers(const PCPMapResponse& response, const PCPMapRequest& request) {
  return response.nonce == request.nonce && response.protocol == kPCPProtocolTCP &&
         response.internal_port == request.internal_port;
}

// One request and its answer: sent, then sent again on RFC 6887's schedule until an answer to it
// arrives, `limit` has passed or `stop` fires. Datagrams that answer something else are skipped.
Result<PCPMapResponse> Exchange(in_addr gateway, PCPMapRequest request,
                                std::chrono::milliseconds initial_retransmission,
                                std::chrono::milliseconds limit, const std::stop_token& stop) {
  Result<ServerSocket> socket = ConnectToServer(gateway);
  if (!socket) return Fail(socket.error());
  request.client = socket->local;
  // Encoded once, after the client address is filled in, so every retransmission carries the same
  // bytes and an answer to any of them matches.
  const std::vector<std::uint8_t> datagram = EncodePCPMapRequest(request);

  Result<Waker> wake = Waker::Create();
  if (!wake) return Fail(wake.error());
  // Comes after `wake` so that it is destroyed before it; a callback in progress then finishes
  // while the Waker still exists.
  const std::stop_callback on_stop(stop, [&wake] { wake->Wake(); });

  PCPRetransmission schedule(initial_retransmission, RandomFactor);
  const Clock::time_point give_up = Clock::now() + limit;
  std::uint8_t buffer[1100];  // the largest PCP message
  for (;;) {
    if (::send(socket->fd.Get(), datagram.data(), datagram.size(), MSG_NOSIGNAL) < 0) {
      return FailErrno();
    }
    // The last wait is cut at the deadline. With an initial 3 s, random factors of 0 and a limit
    // of 10 s, requests go out at 0, 3 and 9 s; the next timeout of 12 s is cut to end at 10 s,
    // and the exchange fails.
    const Clock::time_point resend = std::min(give_up, Clock::now() + schedule.Next());
    // Skipped datagrams don't restart the wait: `resend` stays put, so a stream of unrelated
    // traffic can't postpone the next transmission.
    for (Clock::time_point now = Clock::now(); now < resend; now = Clock::now()) {
      // Rounded up, as a remainder of 0.4 ms would otherwise become a poll of 0 ms and spin until
      // the time is reached.
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(resend - now);
      Result<Readiness> ready =
          PollReady(socket->fd.Get(), POLLIN, static_cast<int>(wait.count()), *wake);
      if (!ready) return Fail(ready.error());
      if (*ready == Readiness::woken) return Fail(Error("operation cancelled", ErrorKind::cancelled));
      if (*ready == Readiness::nothing) continue;
      const ssize_t n = ::recv(socket->fd.Get(), buffer, sizeof buffer, 0);
      // A refusal comes back from an ICMP port-unreachable: nothing listens there.
      if (n < 0 && errno == ECONNREFUSED) return FailWrap(Error::FromErrno(errno), "no PCP server");
      if (n < 0) continue;
      Result<PCPMapResponse> response =
          DecodePCPMapResponse(std::span(buffer, static_cast<std::size_t>(n)));
      // Undecodable datagrams are passed over, but version 0 identifies a server that won't speak
      // PCP, so the exchange ends without using up `limit`.
      if (!response) {
        if (n >= 1 && buffer[0] == 0) return Fail(response.error());  // a NAT-PMP server
        continue;
      }
      // A matching refusal is returned here too; Request turns its result code into an error.
      if (Answers(*response, request)) return response;
    }
    if (Clock::now() >= give_up) {
      return Fail(Error(fmt::format("no answer within {} ms", limit.count()), ErrorKind::timeout));
    }
  }
}

class PCPPortMapper final : public PortMapper {
 public:
  PCPPortMapper(in_addr gateway, std::uint16_t port, PCPNonce nonce, Timings timings)
      : gateway_(gateway), port_(port), nonce_(nonce), timings_(std::move(timings)) {}

  std::string_view Protocol() const override { return kPCPProtocol; }

  // A renewal is the same request again (same nonce); it also makes the mapping anew on a
  // server that has lost it.
  Result<Grant> Refresh(std::stop_token cancel) override {
    Result<PCPMapResponse> mapped = Request(Lease(), timings_.pcp_attempt, cancel);
    if (!mapped) return FailWrap(mapped.error(), "PCP MAP failed");
    // If 18420 was asked for and 18421 granted, the mapping is deleted before the failure is
    // reported. The deletion's own result is dropped, since the port mismatch is the error the
    // caller needs.
    if (mapped->external_port != port_) {
      // A mapping on another external port is of no use to clients told our port.
      (void)Remove();
      return Fail("PCP MAP failed: router assigned external port {}, not {}",
                  mapped->external_port, port_);
    }
    return Grant{.lifetime_seconds = mapped->lifetime_seconds,
                 .external_ip = std::move(mapped->external_ip)};
  }

  Result<void> Remove() override {
    // Lifetime 0 makes the same request a deletion. The empty stop token can't fire, so only
    // `pcp_removal` bounds it.
    Result<PCPMapResponse> removed = Request(0, timings_.pcp_removal, {});
    if (!removed) return FailWrap(removed.error(), "PCP MAP removal failed");
    return {};
  }

 private:
  std::uint32_t Lease() const { return static_cast<std::uint32_t>(timings_.lease.count()); }

  Result<PCPMapResponse> Request(std::uint32_t lifetime, std::chrono::milliseconds limit,
                                 const std::stop_token& stop) const {
    // `client` stays zero here, because the local address isn't known until Exchange has connected
    // its socket.
    const PCPMapRequest request{.nonce = nonce_,
                                .client = {},
                                .lifetime_seconds = lifetime,
                                .internal_port = port_,
                                .suggested_external_port = port_};
    Result<PCPMapResponse> response =
        Exchange(gateway_, request, timings_.pcp_initial_retransmission, limit, stop);
    if (!response) return response;
    // Both callers rely on this check: a response they receive has result code 0, so its lifetime
    // and port describe a real grant or deletion.
    if (response->result_code != 0) {
      return Fail("router refused: {}", PCPResultName(response->result_code));
    }
    return response;
  }

  const in_addr gateway_;
  const std::uint16_t port_;
  const PCPNonce nonce_;  // one per mapping: the server ties renewals and the deletion to it
  const Timings timings_;
};

}  // namespace

// The order of the appends is the wire layout: lifetime at byte 4, client at 8, nonce at 24,
// protocol at 36, ports at 40 and 42, external address at 44, ending at 60.
std::vector<std::uint8_t> EncodePCPMapRequest(const PCPMapRequest& request) {
  std::vector<std::uint8_t> out;
  out.reserve(kPCPMapRequestBytes);
  out.push_back(kPCPVersion);
  out.push_back(kPCPOpcodeMap);  // R bit clear: a request
  PutU16(out, 0);                // reserved
  PutU32(out, request.lifetime_seconds);
  PutMappedIPv4(out, request.client);
  out.insert(out.end(), request.nonce.begin(), request.nonce.end());
  out.push_back(kPCPProtocolTCP);
  out.insert(out.end(), 3, 0);  // reserved
  PutU16(out, request.internal_port);
  PutU16(out, request.suggested_external_port);
  PutMappedIPv4(out, in_addr{});  // no preference for the external address
  return out;
}

Result<PCPMapResponse> DecodePCPMapResponse(std::span<const std::uint8_t> datagram) {
  // Tested before the length, because a NAT-PMP answer is shorter than 60 bytes and would
  // otherwise get the general message. The empty test comes first, so byte 0 is read only when
  // there is one.
  if (!datagram.empty() && datagram[0] == 0) return Fail("router speaks NAT-PMP, not PCP");
  // The size test short-circuits the byte tests after it and covers every fixed offset read below.
  // Longer datagrams pass, and what follows byte 60 is ignored.
  if (datagram.size() < kPCPMapResponseBytes || datagram[0] != kPCPVersion ||
      datagram[1] != (kResponseBit | kPCPOpcodeMap)) {
    return Fail("not a PCP MAP response");
  }
  PCPMapResponse response;
  response.result_code = datagram[3];
  response.lifetime_seconds = GetU32(datagram, 4);
  response.epoch = GetU32(datagram, 8);
  // Offsets from here on count from the payload's start: the external address at 20 is byte 44 of
  // the datagram, and its 16 bytes end exactly at 60.
  const std::span<const std::uint8_t> map = datagram.subspan(kPCPHeaderBytes);
  std::copy_n(map.begin(), response.nonce.size(), response.nonce.begin());
  response.protocol = map[12];
  response.internal_port = GetU16(map, 16);
  response.external_port = GetU16(map, 18);
  response.external_ip = MappedIPv4Text(map.subspan(20, 16));
  return response;
}

std::string PCPResultName(std::uint8_t code) {
  // Indexed by the code itself, so the order matters. The 14 names cover 0 to 13; 99 becomes
  // "result 99".
  static constexpr const char* kNames[] = {
      "SUCCESS",        "UNSUPP_VERSION",          "NOT_AUTHORIZED",   "MALFORMED_REQUEST",
      "UNSUPP_OPCODE",  "UNSUPP_OPTION",           "MALFORMED_OPTION", "NETWORK_FAILURE",
      "NO_RESOURCES",   "UNSUPP_PROTOCOL",         "USER_EX_QUOTA",    "CANNOT_PROVIDE_EXTERNAL",
      "ADDRESS_MISMATCH", "EXCESSIVE_REMOTE_PEERS",
  };
  if (code < std::size(kNames)) return kNames[code];
  return fmt::format("result {}", code);
}

PCPRetransmission::PCPRetransmission(std::chrono::milliseconds initial,
                                     std::function<double()> random)
    : initial_(initial), random_(std::move(random)) {}

std::chrono::milliseconds PCPRetransmission::Next() {
  // A `previous_` of 0 marks the first call. Doubling starts from the randomised value, not the
  // nominal one: 3 s with a factor of 0.1 gives 3.3 s, then 6.6 s times 1.1, or 7.26 s. The cap
  // applies before the factor, so a result can reach about 1126 s.
  const std::chrono::milliseconds base =
      previous_.count() == 0 ? initial_ : std::min(2 * previous_, kMaxRetransmission);
  previous_ = std::chrono::milliseconds(
      static_cast<std::int64_t>(static_cast<double>(base.count()) * (1.0 + random_())));
  return previous_;
}

Result<std::unique_ptr<Mapping>> MapOverPCP(in_addr gateway, std::int64_t port,
                                            const Timings& timings, std::stop_token stop) {
  // `port` must fit in 16 bits, as the mapper gets it narrowed. The nonce is drawn once here and
  // reused for renewals and the deletion.
  auto mapper =
      std::make_unique<PCPPortMapper>(gateway, static_cast<std::uint16_t>(port), NewNonce(), timings);
  Result<Grant> granted = mapper->Refresh(std::move(stop));
  if (!granted) return Fail(granted.error());
  return std::make_unique<Mapping>(std::move(mapper), port, std::move(*granted));
}

}  // namespace velmora::upnp
