// A coordination server inside the test process: HTTPS on loopback under a throwaway CA, every
// request's JSON body kept in arrival order, and waits for the requests a test expects.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fakes/http_server.h"
#include "support/test_ca.h"

namespace velmora::fakes {

class CoordinationRecorder {
 public:
  // Answers a request given its body; it may block to hold the answer back.
  using Reply = std::function<HTTPResponse(const nlohmann::json& body)>;

  // Makes a CA in `ca_dir` and points SSL_CERT_FILE at it, so clients made afterwards in this
  // process, and processes started afterwards, trust the server. Without `reply` every request
  // is answered 200 {"ok":true}.
  static Result<std::unique_ptr<CoordinationRecorder>> Start(const std::filesystem::path& ca_dir,
                                                             Reply reply = {});

  // "https://127.0.0.1:<port>/syncconn/".
  std::string URL() const;
  // Every request body so far; a body that is not JSON is kept as a JSON string.
  std::vector<nlohmann::json> Bodies() const;
  // The "action" of every request so far, in arrival order ("" for a body without one).
  std::vector<std::string> Actions() const;
  // The bodies whose "action" is `action`.
  std::vector<nlohmann::json> BodiesOf(std::string_view action) const;
  // Waits until at least `count` requests with `action` have arrived; false when `limit` passes.
  bool WaitFor(std::string_view action, std::size_t count,
               std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

 private:
  CoordinationRecorder() = default;
  HTTPResponse Answer(const HTTPRequest& request);

  Reply reply_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<nlohmann::json> bodies_;
  testsupport::TestCA ca_;
  std::unique_ptr<HTTPServer> server_;
};

}  // namespace velmora::fakes
