// The HTTP side of the coordination server client: POSTs a JSON body and hands back the status
// and the whole answer, with the connection settings the host wants rather than libcurl's.
//
// Safe for concurrent calls; a later call reuses the connection of an earlier one.
#pragma once

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "http/client.h"

namespace velmora::cvserver {

struct HTTPReply {
  long status = 0;
  std::string body;
};

class HTTPPoster {
 public:
  // Every request, from connecting to the last byte of the body and across redirects, must end
  // within `request_limit`; one under way when `stop` fires is abandoned within about a second,
  // so that a host that is ending never waits out the limit.
  explicit HTTPPoster(std::chrono::milliseconds request_limit, std::stop_token stop = {});

  // POSTs `body` to `url` exactly as given. Errors: an unusable URL as "invalid URL {url}:
  // {reason}" (the URL quoted); no answer (connection, TLS, time-out, redirects) as "server request
  // failed: {cause}"; a body that breaks off or exceeds kMaxReplyBytes as "failed to read response:
  // {cause}".
  Result<HTTPReply> Post(const std::string& url, const std::string& body);

  // Replies are small JSON objects; a server that streams without end must not exhaust memory.
  static constexpr std::size_t kMaxReplyBytes = 16u * 1024u * 1024u;

 private:
  const http::Options options_;
  http::HandlePool pool_;
};

}  // namespace velmora::cvserver
