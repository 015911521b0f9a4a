/*
 * Turns each client operation into one JSON request and its answer into a value or an error. The
 * operations build a request body and pass it with an empty reply record to a shared helper, which
 * posts it, sorts out transport, status and parse failures, and fills the record. What the
 * server's own `ok` means is left to each operation: some turn false into an error, others ignore
 * it or hand it on.
 */
#include "cvserver/client.h"

#include "base/strings.h"
#include "config/host_config.h"
#include "cvserver/http_poster.h"
#include "cvserver/json_body.h"
#include "cvserver/replies.h"

namespace velmora::cvserver {
namespace {

// The error that a reply with `ok` false stands for: exactly the server's text, even empty.
std::unexpected<Error> Refused(const std::string& error) {
  return Fail(Error(error));
}

// The error for an answer of status 400 or more with a non-empty body.
Error StatusError(const HTTPReply& reply) {
  ErrorBody body;
  // `message` wins over `error`. A body that does not decode, such as one whose `message` is the
  // number 503, or one with both texts empty, is quoted trimmed behind the status instead.
  if (DecodeReply(reply.body, body)) {
    if (!body.message.empty()) return Error(body.message);
    if (!body.error.empty()) return Error(body.error);
  }
  return Error(fmt::format("server returned error {}: {}", reply.status, TrimSpace(reply.body)));
}

// Failures are tested in a fixed order: no answer at all, then an error status with a body, then a
// body that does not decode. Success means only that `reply_record` was filled; callers that care
// about `ok` must look at it themselves.
template <class Reply>
Result<void> postJSON(HTTPPoster& http, std::string_view server_url, const RequestBody& request,
                      Reply& reply_record) {
  const std::string body = EncodeRequestBody(request);
  const std::string url(server_url.empty() ? config::kDefaultServerURL : server_url);
  auto reply = http.Post(url, body);
  if (!reply) return Fail(reply.error());
  // An error status with an empty body has nothing to quote, so it falls through and is reported
  // as invalid JSON. Redirect statuses that arrive here are decoded like a 200.
  if (reply->status >= 400 && !reply->body.empty()) return Fail(StatusError(*reply));
  if (auto decoded = DecodeReply(reply->body, reply_record); !decoded) {
    return FailWrap(decoded.error(), "invalid server JSON response");
  }
  return {};
}

}  // namespace

Client::Client(std::chrono::milliseconds request_limit, std::stop_token stop)
    : http_(std::make_unique<HTTPPoster>(request_limit, std::move(stop))) {}

// Defined here because deleting the HTTPPoster needs its complete type, which the header only
// forward-declares.
Client::~Client() = default;

Result<RegisterResponse> Client::RegisterHost(std::string_view server_url,
                                              std::string_view sync_key, std::string_view password,
                                              std::string_view lan_ip, std::int64_t port,
                                              std::string_view folder_name,
                                              std::string_view relay_address) {
  // Keys are listed alphabetically; the tests compare the body byte for byte, so a new key has to
  // keep that order.
  const RequestBody request = {
      {"action", "register_host"},
      {"host_lan_ip", std::string(lan_ip)},
      {"host_port", port},
      {"password", std::string(password)},
      {"relay_address", std::string(relay_address)},
      {"sync_key", std::string(sync_key)},
      {"target_folder_name", std::string(folder_name)},
  };
  RegisterResponse r;
  // The failure is wrapped anew because the helper returns Result<void> and this method another
  // type. Methods that return Result<void> pass it on directly.
  if (auto ok = postJSON(*http_, server_url, request, r); !ok) return Fail(ok.error());
  if (!r.ok) return Refused(r.error);
  return r;
}

Result<void> Client::SendBatchHeartbeat(std::string_view server_url,
                                        const std::vector<std::string>& sync_keys) {
  if (sync_keys.empty()) return {};
  Acknowledgement ack;
  const RequestBody request = {{"action", "heartbeat"}, {"sync_keys", sync_keys}};
  if (auto ok = postJSON(*http_, server_url, request, ack); !ok) return ok;
  if (!ack.ok) return Refused(ack.error);
  return {};
}

Result<void> Client::UnregisterHost(std::string_view server_url, std::string_view sync_key) {
  Acknowledgement ack;
  const RequestBody request = {{"action", "unregister_host"}, {"sync_key", std::string(sync_key)}};
  // `ack` gives the decoder something to fill; its `ok` is deliberately not consulted, so a
  // refusal by the server still counts as success.
  return postJSON(*http_, server_url, request, ack);
}

Result<void> Client::MarkOffline(std::string_view server_url,
                                 const std::vector<std::string>& sync_keys) {
  if (sync_keys.empty()) return {};
  Acknowledgement ack;
  const RequestBody request = {{"action", "set_offline"}, {"sync_keys", sync_keys}};
  return postJSON(*http_, server_url, request, ack);
}

Result<PortCheckResult> Client::CheckPortReachability(std::string_view server_url,
                                                      std::int64_t port) {
  PortCheckResult r;
  const RequestBody request = {{"action", "check_port"}, {"port", port}};
  if (auto ok = postJSON(*http_, server_url, request, r); !ok) return Fail(ok.error());
  // An `ok` of false is part of the finding here, so it reaches the caller with the other fields.
  return r;
}

Result<OfferPoll> Client::SignalPollOffer(std::string_view server_url,
                                          const std::vector<std::string>& sync_keys) {
  OfferPollReply r;
  const RequestBody request = {{"action", "signal_poll_offer"}, {"sync_keys", sync_keys}};
  if (auto posted = postJSON(*http_, server_url, request, r); !posted) return Fail(posted.error());
  if (!r.ok) return Refused(r.error);
  // `ok` and `error` are used up at this point, so the caller's record leaves them out. The
  // strings can be moved because `r` is local.
  return OfferPoll{.has_offer = r.has_offer,
                   .sync_key = std::move(r.sync_key),
                   .request_id = std::move(r.request_id),
                   .offer = std::move(r.offer)};
}

Result<void> Client::SignalPostAnswer(std::string_view server_url, std::string_view sync_key,
                                      std::string_view request_id, std::string_view answer) {
  Acknowledgement ack;
  const RequestBody request = {{"action", "signal_post_answer"},
                               {"answer", std::string(answer)},
                               {"request_id", std::string(request_id)},
                               {"sync_key", std::string(sync_key)}};
  if (auto ok = postJSON(*http_, server_url, request, ack); !ok) return ok;
  if (!ack.ok) return Refused(ack.error);
  return {};
}

}  // namespace velmora::cvserver
