/*
 * Makes a router port mapping, keeps it refreshed and removes it at shutdown. Where both locks are
 * taken, the holder's comes before the mapping's, and a refresh keeps both while the router is
 * asked. A shutdown therefore has to signal the refresh before it waits for the lock.
 */
#include "upnp/mapping.h"

#include <utility>

#include "upnp/upnp_client.h"
#include "upnp/upnp_mapper.h"

namespace velmora::upnp {

Mapping::Mapping(std::unique_ptr<PortMapper> mapper, std::int64_t port, Grant grant)
    : mapper_(std::move(mapper)),
      external_port_(port),
      internal_port_(port),
      grant_(std::move(grant)) {}

Result<void> Mapping::Close() {
  std::lock_guard lock(mu_);
  if (closed_ || !mapper_) return {};
  closed_ = true;
  return mapper_->Remove();
}

Result<Grant> Mapping::Refresh(std::stop_token cancel) {
  std::lock_guard lock(mu_);
  if (closed_) return Fail("port mapping already removed");
  if (!mapper_) return grant_;
  Result<Grant> refreshed = mapper_->Refresh(std::move(cancel));
  // A failed refresh leaves the last known grant in place.
  if (refreshed) grant_ = *refreshed;
  return refreshed;
}

std::string_view Mapping::RouterProtocol() const {
  return mapper_ ? mapper_->Protocol() : std::string_view();
}

Grant Mapping::Granted() const {
  std::lock_guard lock(mu_);
  return grant_;
}

std::string ChooseInternalClient(std::string_view hint, std::string_view local_ip) {
  // A loopback hint is passed over because the router cannot reach this host by that address.
  if (!hint.empty() && hint != "127.0.0.1") return std::string(hint);
  if (!local_ip.empty()) return std::string(local_ip);
  return "127.0.0.1";
}

Result<std::unique_ptr<Mapping>> AutoForward(const CancelToken& token, std::int64_t port,
                                             std::string_view hint, std::string_view description,
                                             const Timings& timings) {
  Result<UPnPClient> client = DiscoverWithHint(token, hint, timings);
  if (!client) return std::unexpected(client.error());
  // Lease 0 asks for a mapping without expiry; the shutdown sequence removes it.
  return ForwardThrough(*client, port, hint, description, 0);
}

void MappingHolder::Store(std::unique_ptr<Mapping> mapping) {
  std::unique_lock lock(mu_);
  if (shut_) {
    // The removal may wait on the router, so the holder's lock is let go first.
    lock.unlock();
    (void)mapping->Close();
    return;
  }
  mapping_ = std::move(mapping);
}

Result<Grant> MappingHolder::Refresh(std::stop_token stop) {
  // Registered before the lock is taken, so a stop also counts while this call waits for it. If
  // `stop` has already fired, the callback runs here at once. closing_ has no reset: after one
  // stop, later refreshes start with a fired token.
  const std::stop_callback on_stop(stop, [this] { closing_.request_stop(); });
  std::lock_guard lock(mu_);
  if (!mapping_) return Fail("no port mapping held");
  return mapping_->Refresh(closing_.get_token());
}

Result<void> MappingHolder::CloseAndClear() {
  // A refresh under way gives up, so the removal never waits out a router that does not answer.
  closing_.request_stop();
  std::lock_guard lock(mu_);
  // Set even when nothing is held, so that a mapping stored later is removed at once.
  shut_ = true;
  if (!mapping_) return {};
  Result<void> closed = mapping_->Close();
  mapping_.reset();
  return closed;
}

bool MappingHolder::HoldsMapping() const {
  std::lock_guard lock(mu_);
  return mapping_ != nullptr;
}

}  // namespace velmora::upnp
