// The one HTTP layer under the host's clients (the coordination server and the router): one
// libcurl set-up for the process, one cap on the body, one way to abandon a request when the
// host stops, and one error form. The callers choose their limits and add their own texts.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmora::http {

// Every member has a default, so designated initialisers may name only what a caller needs.
struct Options {
  // The whole request, from connecting to the last byte of the body (across redirects).
  std::chrono::milliseconds limit{10'000};
  // A larger body ends the transfer with a read error: a peer that streams without end must not
  // make the host buffer without bound.
  std::size_t max_body_bytes = 1 << 20;
  // Up to ten redirects, and once on HTTPS never to plain HTTP (a body may carry a password).
  // Without it a redirect is the final answer.
  bool follow_redirects = false;
  // Sent as Accept-Encoding and decoded on arrival when not empty ("gzip").
  std::string accept_encoding{};
  // Sent as User-Agent when not empty.
  std::string user_agent{};
  // A request under way when this fires is abandoned within about a second.
  std::stop_token stop{};
};

struct Request {
  std::string url{};
  // Header lines sent as given ("Content-Type: text/xml"). "Expect:" is always added to a POST:
  // bodies are small, and not every server sends the "100 Continue" libcurl would wait for.
  std::vector<std::string> headers{};
  // A POST with this body when set, else a GET.
  std::optional<std::string_view> post_body{};
};

struct Response {
  long status = 0;
  // The whole body, or why reading it failed once the final answer's headers had arrived
  // ("response body exceeds {max_body_bytes} bytes", or the transfer's own error).
  Result<std::string> body;
};

// Easy handles kept between requests so that a later request reuses an open connection. Safe
// for concurrent requests: each borrows a handle of its own (libcurl's shared connection cache
// is not safe between threads that run at the same time, hence a pool).
class HandlePool {
 public:
  HandlePool();
  ~HandlePool();
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;

 private:
  friend Result<Response> Send(const Request&, const Options&, HandlePool*);
  struct Handles;
  std::unique_ptr<Handles> handles_;
};

// Sends one request with no proxy from the environment, HTTP and HTTPS only, peers' certificates
// checked (against SSL_CERT_FILE and SSL_CERT_DIR when set). An error means no answer came: its
// kind is timeout for the limit, cancelled for the stop, and its text is libcurl's account of the
// failure. With `pool`, the request borrows one of its handles.
Result<Response> Send(const Request& request, const Options& options, HandlePool* pool = nullptr);

}  // namespace velmora::http
