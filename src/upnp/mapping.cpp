#include "upnp/mapping.h"

#include <utility>

namespace velmora::upnp {

Mapping::Mapping(std::optional<UPnPClient> client, std::int64_t port, std::string protocol,
                 std::string external_ip)
    : client_(std::move(client)),
      external_port_(port),
      internal_port_(port),
      protocol_(std::move(protocol)),
      external_ip_(std::move(external_ip)) {}

Result<void> Mapping::Close() {
  std::lock_guard lock(mu_);
  if (closed_ || !client_) return {};
  closed_ = true;
  return client_->DeletePortMapping(external_port_, protocol_);
}

std::string ChooseInternalClient(std::string_view hint, std::string_view local_ip) {
  if (!hint.empty() && hint != "127.0.0.1") return std::string(hint);
  if (!local_ip.empty()) return std::string(local_ip);
  return "127.0.0.1";
}

Result<std::unique_ptr<Mapping>> AutoForward(const CancelToken& token, std::int64_t port,
                                             std::string_view hint, std::string_view description,
                                             const Timings& timings) {
  Result<UPnPClient> client = DiscoverWithHint(token, hint, timings);
  if (!client) return std::unexpected(client.error());

  const std::string internal_client = ChooseInternalClient(hint, client->local_ip);
  if (description.empty()) description = kDefaultMappingDescription;
  // Lease 0 asks for a mapping without expiry; the shutdown sequence removes it. A refusal is
  // final: no other port is tried and no existing entry is removed first.
  if (Result<void> added =
          client->AddPortMapping(port, port, "TCP", internal_client, description, 0);
      !added) {
    return FailWrap(added.error(), "UPnP AddPortMapping failed");
  }
  std::string external_ip = client->GetExternalIP().value_or(std::string());
  // The removal runs while the host stops, or after it has stopped when the mapping arrives
  // late: it must not be abandoned with the requests that made it.
  client->http_client = HTTPClient(client->http_client.Limit());
  return std::make_unique<Mapping>(std::move(*client), port, "TCP", std::move(external_ip));
}

void MappingHolder::Store(std::unique_ptr<Mapping> mapping) {
  std::lock_guard lock(mu_);
  if (shut_) {
    (void)mapping->Close();
    return;
  }
  mapping_ = std::move(mapping);
}

Result<void> MappingHolder::CloseAndClear() {
  std::lock_guard lock(mu_);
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
