#include "cvserver/http_poster.h"

#include "http/url.h"

namespace velmora::cvserver {

HTTPPoster::HTTPPoster(std::chrono::milliseconds request_limit, std::stop_token stop)
    : options_{.limit = request_limit,
               .max_body_bytes = kMaxReplyBytes,
               // The body can carry a folder password: the layer never lets a redirect take it
               // from HTTPS to plain HTTP.
               .follow_redirects = true,
               .accept_encoding = "gzip",
               .user_agent = "Corvanta-Velmora/1.0",
               .stop = std::move(stop)} {}

Result<HTTPReply> HTTPPoster::Post(const std::string& url, const std::string& body) {
  if (Result<std::string> scheme = http::URLScheme(url); !scheme) return Fail(scheme.error());
  const http::Request request{
      .url = url,
      .headers = {"Content-Type: application/json"},
      .post_body = body,
  };
  Result<http::Response> response = http::Send(request, options_, &pool_);
  if (!response) return FailWrap(response.error(), "server request failed");
  if (!response->body) return FailWrap(response->body.error(), "failed to read response");
  return HTTPReply{response->status, std::move(*response->body)};
}

}  // namespace velmora::cvserver
