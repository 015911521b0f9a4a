/*
 * Maps one TCP port on the router, with the same number outside and inside. ForwardThrough makes
 * the first request and, if the router accepts it, returns a Mapping built around a
 * UPnPPortMapper. That mapper's Refresh and Remove then act on the same port. Its fields are
 * const, so Refresh carries nothing over and asks the router afresh on each call.
 */
#include "upnp/upnp_mapper.h"

#include <utility>

namespace velmora::upnp {
namespace {

constexpr std::string_view kTCP = "TCP";

}  // namespace

UPnPPortMapper::UPnPPortMapper(UPnPClient client, std::int64_t port, std::string internal_client,
                               std::string description, std::int64_t lease_seconds)
    : client_(std::move(client)),
      port_(port),
      internal_client_(std::move(internal_client)),
      description_(std::move(description)),
      lease_seconds_(lease_seconds) {}

Result<Grant> UPnPPortMapper::Refresh(std::stop_token cancel) {
  // The caller's stop goes into this copy only, so client_ can still send the removal after that
  // stop has fired.
  UPnPClient client = client_;
  client.http_client = HTTPClient(client_.http_client.Limit(), std::move(cancel));

  Grant grant{.lifetime_seconds = lease_seconds_, .external_ip = {}};
  const Result<PortMappingEntry> entry = client.GetSpecificPortMappingEntry(port_, kTCP);
  // A failed lookup counts as not ours too, and so leads to an add request instead of an error.
  const bool ours = entry && entry->enabled && entry->internal_client == internal_client_ &&
                    entry->internal_port == port_;
  // With lease_seconds_ 0, an entry that reports 3600 makes the grant 3600 and is added again
  // below, still asking for 0. One that reports 0 is left alone.
  if (ours && lease_seconds_ == 0) grant.lifetime_seconds = entry->lease_seconds;
  if (!ours || grant.lifetime_seconds != 0) {
    if (Result<void> added = client.AddPortMapping(port_, port_, kTCP, internal_client_,
                                                   description_, lease_seconds_);
        !added) {
      return FailWrap(added.error(), "UPnP AddPortMapping failed");
    }
  }
  // The port is mapped by now, so a failed address query leaves this empty instead of failing the
  // refresh.
  grant.external_ip = client.GetExternalIP().value_or(std::string());
  return grant;
}

Result<void> UPnPPortMapper::Remove() {
  return client_.DeletePortMapping(port_, kTCP);
}

Result<std::unique_ptr<Mapping>> ForwardThrough(const UPnPClient& client, std::int64_t port,
                                                std::string_view hint,
                                                std::string_view description,
                                                std::int64_t lease_seconds) {
  const std::string internal_client = ChooseInternalClient(hint, client.local_ip);
  if (description.empty()) description = kDefaultMappingDescription;
  // A refusal is final for this request: no other port is tried and no existing entry is
  // removed first.
  if (Result<void> added = client.AddPortMapping(port, port, kTCP, internal_client, description,
                                                 lease_seconds);
      !added) {
    return FailWrap(added.error(), "UPnP AddPortMapping failed");
  }
  std::string external_ip = client.GetExternalIP().value_or(std::string());
  // The removal runs while the host stops, or after it has stopped when the mapping arrives
  // late: it must not be abandoned with the requests that made it.
  UPnPClient kept = client;
  kept.http_client = HTTPClient(client.http_client.Limit());
  return std::make_unique<Mapping>(
      std::make_unique<UPnPPortMapper>(std::move(kept), port, internal_client,
                                       std::string(description), lease_seconds),
      port, Grant{.lifetime_seconds = lease_seconds, .external_ip = std::move(external_ip)});
}

}  // namespace velmora::upnp
