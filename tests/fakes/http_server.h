// A small HTTP/1.1 server (plain or TLS) for tests of the host's HTTP clients.
//
// Every request is recorded and handed to the test's handler, whose response is sent back. One
// thread serves each connection; keep-alive, Content-Length bodies, "Expect: 100-continue" and
// "Connection: close" (from the request or in the response's headers) are understood. Chunked
// request bodies are not, since none of our clients sends them. The destructor stops the listener,
// ends every connection and joins all threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

namespace velmora::fakes {

struct HTTPRequest {
  std::string method, target;                                // target as sent: "/syncconn/"
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;                                          // raw bytes
  std::size_t connection = 0;  // which accepted connection carried it, counting from 1
  // Case-insensitive; "" when absent.
  std::string Header(std::string_view name) const;
};

struct HTTPResponse {
  // Every member has a default, so designated initialisers may name only what a test needs.
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  bool never_answer = false;  // hold the connection open without answering (time-out tests)
};

struct TLSCertificate {
  std::string cert_pem, key_pem;
};

class HTTPServer {
 public:
  using Handler = std::function<HTTPResponse(const HTTPRequest&)>;

  // Listens on `bind` (default 127.0.0.1) on `port` (0: ephemeral); HTTPS when `tls` is set.
  static Result<std::unique_ptr<HTTPServer>> Start(Handler handler,
                                                   std::optional<TLSCertificate> tls = std::nullopt,
                                                   std::string bind = "127.0.0.1",
                                                   std::uint16_t port = 0);
  ~HTTPServer();
  HTTPServer(const HTTPServer&) = delete;
  HTTPServer& operator=(const HTTPServer&) = delete;

  std::uint16_t Port() const { return port_; }
  // Every request so far, in arrival order.
  std::vector<HTTPRequest> Requests() const;
  // How many TCP connections the server has accepted so far.
  std::size_t AcceptedConnections() const;

 private:
  struct TLS;
  HTTPServer(Handler handler, UniqueFd listen_fd, std::uint16_t port, std::unique_ptr<TLS> tls);

  void AcceptLoop();
  void ServeConnection(UniqueFd fd, std::size_t number);
  // Blocks a connection whose response is never_answer until the server stops.
  void HoldUntilStopped();

  Handler handler_;
  UniqueFd listen_fd_;
  std::uint16_t port_;
  std::unique_ptr<TLS> tls_;

  mutable std::mutex mutex_;
  std::condition_variable stopped_cv_;
  bool stopping_ = false;
  std::vector<HTTPRequest> requests_;
  std::size_t accepted_ = 0;
  std::set<int> open_fds_;
  std::list<std::jthread> connection_threads_;
  std::jthread accept_thread_;
};

}  // namespace velmora::fakes
