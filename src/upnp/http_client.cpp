/*
 * Sends GET and POST requests with the options fixed at construction, so the same time limit, body
 * cap and stop token apply to both.
 */
#include "upnp/http_client.h"

#include <utility>

namespace velmora::upnp {

Result<http::Response> HTTPClient::Get(const std::string& url) const {
  return http::Send(http::Request{.url = url}, options_);
}

Result<http::Response> HTTPClient::Post(const std::string& url, std::vector<std::string> headers,
                                        const std::string& body) const {
  return http::Send(
      http::Request{.url = url, .headers = std::move(headers), .post_body = body}, options_);
}

}  // namespace velmora::upnp
