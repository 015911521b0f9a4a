// How the router is asked over HTTP: one whole-request limit, no redirects followed, and a body
// cap fit for a device description or a SOAP answer. A plain value, copied with the client that
// uses it.
#pragma once

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "http/client.h"

namespace velmora::upnp {

class HTTPClient {
 public:
  // A router's description or SOAP answer is a few kilobytes; a larger body is refused so that
  // a hostile device on the LAN cannot make the host buffer without bound.
  static constexpr std::size_t kMaxBodyBytes = 1 << 20;

  // A request under way when `stop` fires is abandoned within about a second.
  explicit HTTPClient(std::chrono::milliseconds limit, std::stop_token stop = {})
      : options_{.limit = limit, .max_body_bytes = kMaxBodyBytes, .stop = std::move(stop)} {}

  // An error means no response arrived (connection, protocol or time-limit failure).
  Result<http::Response> Get(const std::string& url) const;
  Result<http::Response> Post(const std::string& url, std::vector<std::string> headers,
                              const std::string& body) const;

  std::chrono::milliseconds Limit() const { return options_.limit; }

 private:
  http::Options options_;
};

}  // namespace velmora::upnp
