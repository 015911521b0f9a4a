/*
 * Creates, renews and deletes one TCP port mapping by driving libnatpmp from a poll loop that a
 * stop token can interrupt. MapOverNATPMP builds a mapper and runs its Refresh once, so a Mapping
 * comes into being only after the gateway has granted the port. Refresh and Remove each open a
 * Session of their own; between calls the mapper holds just its constant settings. Within a
 * Session, Open must succeed before Exchange, and exchanges run one after another because the
 * library state tracks a single pending request.
 */
#include "upnp/natpmp.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

#include "base/waker.h"
#include "upnp/gateway.h"

#define ENABLE_STRNATPMPERR
#include <natpmp.h>

namespace velmora::upnp {
namespace {

using Clock = std::chrono::steady_clock;

Error NATPMPError(int code) {
  return Error(fmt::format("{} ({})", strnatpmperr(code), code));
}

// One libnatpmp session: its socket, connected to the gateway, closed with it.
class Session {
 public:
  Session() = default;
  ~Session() {
    if (open_) closenatpmp(&state_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Result<void> Open(in_addr gateway) {
    // The 1 makes the library use the given gateway instead of looking up the default route
    // itself.
    const int rc = initnatpmp(&state_, 1, gateway.s_addr);
    if (rc < 0) return Fail(NATPMPError(rc));
    open_ = true;
    return {};
  }

  // Sends with `send`, then waits for the answer while the library retransmits, until `limit`
  // has passed or `stop` fires.
  Result<natpmpresp_t> Exchange(const std::function<int(natpmp_t*)>& send,
                                std::chrono::milliseconds limit, const std::stop_token& stop) {
    if (const int rc = send(&state_); rc < 0) return Fail(NATPMPError(rc));
    Result<Waker> wake = Waker::Create();
    if (!wake) return Fail(wake.error());
    // Declared after `wake` so that it is destroyed first: its destructor waits for a running
    // callback, which therefore can't touch a dead Waker. If stop was requested earlier, the
    // callback runs right here.
    const std::stop_callback on_stop(stop, [&wake] { wake->Wake(); });
    const Clock::time_point give_up = Clock::now() + limit;
    for (;;) {
      natpmpresp_t response{};
      // Reads a waiting answer or, once the retry time has come, sends the request again. It must
      // therefore run after a poll that merely timed out, too.
      const int rc = readnatpmpresponseorretry(&state_, &response);
      if (rc == 0) return response;
      if (rc != NATPMP_TRYAGAIN) return Fail(NATPMPError(rc));
      const Clock::time_point now = Clock::now();
      if (now >= give_up) {
        return Fail(Error(fmt::format("no answer within {} ms", limit.count()), ErrorKind::timeout));
      }
      timeval retry{};
      std::chrono::milliseconds wait = limit;
      if (getnatpmprequesttimeout(&state_, &retry) == 0) {
        wait = std::chrono::milliseconds(retry.tv_sec * 1000 + retry.tv_usec / 1000);
      }
      // Sleeps until the library's next retry, but not past the deadline: with 250 ms to the retry
      // and 100 ms left, it waits 100. The floor of 1 ms prevents spinning when the retry is
      // already due. As `now` is before `give_up`, the upper bound is at least 1, which keeps
      // clamp's bounds in order.
      wait = std::clamp(wait, std::chrono::milliseconds(1),
                        std::chrono::ceil<std::chrono::milliseconds>(give_up - now));
      Result<Readiness> ready = PollReady(state_.s, POLLIN, static_cast<int>(wait.count()), *wake);
      if (!ready) return Fail(ready.error());
      if (*ready == Readiness::woken) {
        return Fail(Error("operation cancelled", ErrorKind::cancelled));
      }
    }
  }

 private:
  natpmp_t state_{};
  // Guards the destructor: the zeroed state holds descriptor 0, which must not be closed as if it
  // were ours.
  bool open_ = false;
};

class NATPMPPortMapper final : public PortMapper {
 public:
  NATPMPPortMapper(in_addr gateway, std::uint16_t port, Timings timings)
      : gateway_(gateway), port_(port), timings_(std::move(timings)) {}

  std::string_view Protocol() const override { return kNATPMPProtocol; }

  // A renewal is the same request again; it also makes the mapping anew on a gateway that has
  // lost it.
  Result<Grant> Refresh(std::stop_token cancel) override {
    Result<Grant> granted = Map(cancel);
    if (!granted) return FailWrap(granted.error(), "NAT-PMP mapping failed");
    return granted;
  }

  Result<void> Remove() override {
    Session session;
    Result<natpmpresp_t> removed = Fail(Error("not sent"));
    if (Result<void> opened = session.Open(gateway_); !opened) {
      removed = Fail(opened.error());
    } else {
      // A deletion asks for lifetime 0 with the suggested external port 0.
      removed = session.Exchange(
          [this](natpmp_t* p) {
            return sendnewportmappingrequest(p, NATPMP_PROTOCOL_TCP, port_, 0, 0);
          },
          timings_.natpmp_removal, {});
    }
    if (!removed) return FailWrap(removed.error(), "NAT-PMP removal failed");
    return {};
  }

 private:
  Result<Grant> Map(const std::stop_token& stop) {
    Session session;
    if (Result<void> opened = session.Open(gateway_); !opened) return Fail(opened.error());
    const auto lifetime = static_cast<std::uint32_t>(timings_.lease.count());
    Result<natpmpresp_t> mapped = session.Exchange(
        [&](natpmp_t* p) {
          return sendnewportmappingrequest(p, NATPMP_PROTOCOL_TCP, port_, port_, lifetime);
        },
        timings_.natpmp_attempt, stop);
    if (!mapped) return Fail(mapped.error());
    const auto& granted = mapped->pnu.newportmapping;
    if (granted.mappedpublicport != port_) {
      // A mapping on another external port is of no use to clients told our port.
      (void)Remove();
      return Fail("gateway assigned external port {}, not {}", granted.mappedpublicport, port_);
    }
    Grant grant{.lifetime_seconds = granted.lifetime, .external_ip = {}};
    // The mapping already stands here, so a failed address request isn't an error; the grant just
    // keeps an empty `external_ip`.
    Result<natpmpresp_t> address =
        session.Exchange(sendpublicaddressrequest, timings_.natpmp_attempt, stop);
    // `pnu` is a union, so the type is checked before the address is read from it.
    if (address && address->type == NATPMP_RESPTYPE_PUBLICADDRESS) {
      grant.external_ip = IPv4Text(address->pnu.publicaddress.addr);
    }
    return grant;
  }

  const in_addr gateway_;
  const std::uint16_t port_;
  const Timings timings_;
};

}  // namespace

Result<std::unique_ptr<Mapping>> MapOverNATPMP(in_addr gateway, std::int64_t port,
                                               const Timings& timings, std::stop_token stop) {
  // `port` must fit in 16 bits: the mapper gets it narrowed, while Mapping receives the full
  // value.
  auto mapper =
      std::make_unique<NATPMPPortMapper>(gateway, static_cast<std::uint16_t>(port), timings);
  Result<Grant> granted = mapper->Refresh(std::move(stop));
  if (!granted) return Fail(granted.error());
  return std::make_unique<Mapping>(std::move(mapper), port, std::move(*granted));
}

}  // namespace velmora::upnp
