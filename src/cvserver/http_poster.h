// The HTTP side of the coordination server client: POSTs a JSON body and hands back the status
// and the whole answer, with the connection settings the host wants rather than libcurl's.
//
// Safe for concurrent calls: each call borrows an easy handle from a small pool and returns it
// afterwards, so a later call reuses the handle's open connection. (libcurl's shared connection
// cache is not safe between concurrently running threads, hence a pool.)
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"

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
  ~HTTPPoster();
  HTTPPoster(const HTTPPoster&) = delete;
  HTTPPoster& operator=(const HTTPPoster&) = delete;

  // POSTs `body` to `url` exactly as given. Errors: an unusable URL as "invalid URL {url}:
  // {reason}" (the URL quoted); no answer (connection, TLS, time-out, redirects) as "server request
  // failed: {cause}"; a body that breaks off or exceeds kMaxReplyBytes as "failed to read response:
  // {cause}".
  Result<HTTPReply> Post(const std::string& url, const std::string& body);

  // Replies are small JSON objects; a server that streams without end must not exhaust memory.
  static constexpr std::size_t kMaxReplyBytes = 16u * 1024u * 1024u;

 private:
  CURL* TakeHandle();
  void GiveBack(CURL* handle);

  const std::chrono::milliseconds request_limit_;
  const std::stop_token stop_;
  std::string ca_file_;  // from SSL_CERT_FILE, when set
  std::string ca_dir_;   // from SSL_CERT_DIR, when set
  curl_slist* headers_;  // our fixed request headers
  std::mutex pool_mutex_;
  std::vector<CURL*> idle_handles_;
};

}  // namespace velmora::cvserver
