// The coordination server client: one operation per action of the server's single JSON
// endpoint. The host registers its folders, keeps them alive, asks for a port check and trades
// WebRTC offers and answers through it.
//
// Every operation makes exactly one HTTPS POST to the server URL as configured (an empty URL
// means config::kDefaultServerURL), waits for the whole answer or the request limit, and never
// retries, logs or stores anything: each failure goes back to the caller as an error value.
// A Client is safe for concurrent calls from any number of threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmora::cvserver {

// Reply to "register_host". No caller reads the fields; only the error derived from them.
struct RegisterResponse {
  bool ok = false;        // ok
  std::string message;    // message
  std::string sync_key;   // sync_key
  std::string public_ip;  // public_ip
  std::int64_t port = 0;  // port
  std::string error;      // error
};

// Reply to "check_port".
struct PortCheckResult {
  bool ok = false;              // ok
  bool open = false;            // open: the server reached the port from outside
  std::string public_ip;        // public_ip: the host's address as the server saw it
  std::int64_t port = 0;        // port: the port the server tested
  std::string message;          // message
  std::int64_t error_code = 0;  // error_code
  std::string error_msg;        // error_msg: why a probe failed, may be empty
};

// What "signal_poll_offer" found; `offer` is opaque here.
struct OfferPoll {
  bool has_offer = false;
  std::string sync_key;
  std::string request_id;
  std::string offer;
};

// Limit on each whole request: connecting, sending, redirects and reading the body.
inline constexpr std::chrono::milliseconds kRequestLimit{10'000};

class HTTPPoster;

class Client {
 public:
  // A request under way when `stop` fires is abandoned and fails.
  explicit Client(std::chrono::milliseconds request_limit = kRequestLimit,
                  std::stop_token stop = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the folder's plain password inside the HTTPS body; it is never logged or kept.
  // Fails with the reply's `error` text (possibly empty) when `ok` is false.
  Result<RegisterResponse> RegisterHost(std::string_view server_url, std::string_view sync_key,
                                        std::string_view password, std::string_view lan_ip,
                                        std::int64_t port, std::string_view folder_name,
                                        std::string_view relay_address);
  // No request and no error for an empty list; otherwise fails with `error` when `ok` is false.
  Result<void> SendBatchHeartbeat(std::string_view server_url,
                                  const std::vector<std::string>& sync_keys);
  // Succeeds once a reply was parsed, whatever its `ok`.
  Result<void> UnregisterHost(std::string_view server_url, std::string_view sync_key);
  // No request and no error for an empty list; succeeds once a reply was parsed.
  Result<void> MarkOffline(std::string_view server_url, const std::vector<std::string>& sync_keys);
  // The reply, whatever its `ok` says.
  Result<PortCheckResult> CheckPortReachability(std::string_view server_url, std::int64_t port);
  // Asks even for an empty list; fails with `error` when `ok` is false.
  Result<OfferPoll> SignalPollOffer(std::string_view server_url,
                                    const std::vector<std::string>& sync_keys);
  // Fails with `error` when `ok` is false.
  Result<void> SignalPostAnswer(std::string_view server_url, std::string_view sync_key,
                                std::string_view request_id, std::string_view answer);

 private:
  std::unique_ptr<HTTPPoster> http_;
};

}  // namespace velmora::cvserver
