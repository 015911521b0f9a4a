// A plain HTTP client for talking to the router: one whole-request time limit, no proxy taken
// from the environment, http and https only, no redirects followed.
#pragma once

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace velmora::upnp {

struct HTTPResponse {
  long status = 0;
  // The whole body, or the error that ended reading it once the status line had arrived.
  Result<std::string> body;
};

class HTTPClient {
 public:
  // A router's description or SOAP answer is a few kilobytes; a larger body is refused so that
  // a hostile device on the LAN cannot make the host buffer without bound.
  static constexpr std::size_t kMaxBodyBytes = 1 << 20;

  // A request under way when `stop` fires is abandoned within about a second.
  explicit HTTPClient(std::chrono::milliseconds limit, std::stop_token stop = {})
      : limit_(limit), stop_(std::move(stop)) {}

  // An error means no response arrived (connection, protocol or time-limit failure).
  Result<HTTPResponse> Get(const std::string& url) const;
  Result<HTTPResponse> Post(const std::string& url, const std::vector<std::string>& headers,
                            const std::string& body) const;

  std::chrono::milliseconds Limit() const { return limit_; }

 private:
  Result<HTTPResponse> Perform(const std::string& url, const std::vector<std::string>* headers,
                               const std::string* post_body) const;

  std::chrono::milliseconds limit_;
  std::stop_token stop_;
};

}  // namespace velmora::upnp
