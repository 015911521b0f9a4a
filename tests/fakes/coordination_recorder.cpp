/*
 * Runs an HTTPS server whose handler, Answer, stores each request body and then replies. Server
 * threads add to bodies_ under mutex_ and signal arrived_; test threads read copies through Bodies
 * or block in WaitFor. Actions and BodiesOf filter such a copy, so they hold no lock while they
 * work.
 */
#include "fakes/coordination_recorder.h"

#include <fmt/format.h>

#include <cstdlib>

namespace velmora::fakes {

Result<std::unique_ptr<CoordinationRecorder>> CoordinationRecorder::Start(
    const std::filesystem::path& ca_dir, Reply reply) {
  auto ca = testsupport::MakeTestCA(ca_dir);
  if (!ca) return Fail(std::move(ca.error()));
  ::setenv("SSL_CERT_FILE", ca->ca_file.c_str(), 1);
  std::unique_ptr<CoordinationRecorder> recorder(new CoordinationRecorder());
  // The reply and the certificate must be in place before the server starts, because a request can
  // reach Answer at once. The handler keeps a raw pointer, which stays valid when the unique_ptr
  // is returned.
  recorder->reply_ = std::move(reply);
  recorder->ca_ = std::move(*ca);
  auto server = HTTPServer::Start(
      [raw = recorder.get()](const HTTPRequest& request) { return raw->Answer(request); },
      TLSCertificate{recorder->ca_.server_cert_pem, recorder->ca_.server_key_pem});
  if (!server) return Fail(std::move(server.error()));
  recorder->server_ = std::move(*server);
  return recorder;
}

std::string CoordinationRecorder::URL() const {
  return fmt::format("https://127.0.0.1:{}/syncconn/", server_->Port());
}

std::vector<nlohmann::json> CoordinationRecorder::Bodies() const {
  std::lock_guard lock(mutex_);
  return bodies_;
}

std::vector<std::string> CoordinationRecorder::Actions() const {
  std::vector<std::string> names;
  for (const nlohmann::json& body : Bodies()) {
    names.push_back(body.is_object() ? body.value("action", "") : "");
  }
  return names;
}

std::vector<nlohmann::json> CoordinationRecorder::BodiesOf(std::string_view action) const {
  std::vector<nlohmann::json> matching;
  for (nlohmann::json& body : Bodies()) {
    if (body.is_object() && body.value("action", "") == action) matching.push_back(std::move(body));
  }
  return matching;
}

bool CoordinationRecorder::WaitFor(std::string_view action, std::size_t count,
                                   std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Counts over all bodies since Start, so requests that arrived before this call count too, and a
  // count of 0 returns true at once.
  return arrived_.wait_for(lock, limit, [&] {
    std::size_t seen = 0;
    for (const nlohmann::json& body : bodies_) {
      if (body.is_object() && body.value("action", "") == action) ++seen;
    }
    return seen >= count;
  });
}

HTTPResponse CoordinationRecorder::Answer(const HTTPRequest& request) {
  nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  // Text that does not parse is kept as a JSON string, so the request still appears in Bodies.
  if (body.is_discarded()) body = request.body;
  {
    std::lock_guard lock(mutex_);
    bodies_.push_back(body);
  }
  arrived_.notify_all();
  // Called after the body is recorded and the lock released: a reply that blocks does not stop a
  // test from seeing the request through WaitFor or Bodies.
  if (reply_) return reply_(body);
  return HTTPResponse{.body = R"({"ok":true})"};
}

}  // namespace velmora::fakes
