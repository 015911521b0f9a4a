/*
 * Turns a JSON script into canned HTTP replies keyed by action, and writes requests out as JSON
 * lines. A server handler passes a request to the log, takes its action with ActionOf and hands
 * that to ReplyTo. Parse does all the checking up front, so ReplyTo can index a reply list without
 * testing for emptiness. The script's cursors and the log's file are each guarded by their own
 * mutex, because a handler may run on several threads.
 */
#include "fakes/coordination_fake.h"

#include <nlohmann/json.hpp>

namespace velmora::fakes {
namespace {

constexpr std::string_view kAnyAction = "*";

Result<HTTPResponse> ParseReply(const nlohmann::json& spec) {
  if (!spec.is_object()) return Fail("a reply must be a JSON object");
  HTTPResponse reply;
  reply.status = spec.value("status", 200);
  if (auto body = spec.find("body"); body != spec.end()) {
    // A string body is taken unquoted, while any other value is serialised: "busy" is sent as
    // busy, and {"ok": true} as {"ok":true}.
    reply.body = body->is_string() ? body->get<std::string>() : body->dump();
  } else {
    reply.body = R"({"ok":true})";
  }
  if (auto headers = spec.find("headers"); headers != spec.end()) {
    for (const auto& [name, value] : headers->items()) {
      // A header value that is not a string throws here, as a status of the wrong type does above;
      // Parse catches both.
      reply.headers.emplace_back(name, value.get<std::string>());
    }
  }
  return reply;
}

}  // namespace

Result<std::unique_ptr<CoordinationScript>> CoordinationScript::Parse(std::string_view json) {
  auto script = std::make_unique<CoordinationScript>();
  try {
    const auto document = nlohmann::json::parse(json);
    if (!document.is_object()) return Fail("the script must be a JSON object");
    for (const auto& [action, value] : document.items()) {
      Replies replies;
      for (const auto& spec : value.is_array() ? value : nlohmann::json::array({value})) {
        auto reply = ParseReply(spec);
        if (!reply) return FailWrap(reply.error(), "action {}", action);
        replies.in_turn.push_back(std::move(*reply));
      }
      // ReplyTo reads in_turn[next] unconditionally, so an empty list must be refused here.
      if (replies.in_turn.empty()) return Fail("action {} has no replies", action);
      script->by_action_[action] = std::move(replies);
    }
  } catch (const nlohmann::json::exception& e) {
    return Fail("invalid script: {}", e.what());
  }
  return script;
}

HTTPResponse CoordinationScript::ReplyTo(const std::string& action) {
  std::lock_guard lock(mutex_);
  auto it = by_action_.find(action);
  if (it == by_action_.end()) it = by_action_.find(std::string(kAnyAction));
  if (it == by_action_.end()) return HTTPResponse{.body = R"({"ok":true})"};
  Replies& replies = it->second;
  const HTTPResponse& reply = replies.in_turn[replies.next];
  // The cursor stops at the last index: with two replies it goes 0, 1, 1, so the second one
  // repeats.
  if (replies.next + 1 < replies.in_turn.size()) ++replies.next;
  return reply;
}

std::string ActionOf(const HTTPRequest& request) {
  const auto body = nlohmann::json::parse(request.body, nullptr, /*allow_exceptions=*/false);
  if (!body.is_object()) return "";
  const auto action = body.find("action");
  return action != body.end() && action->is_string() ? action->get<std::string>() : "";
}

std::string RequestLogLine(const HTTPRequest& request) {
  // Starting from an explicit array logs a request without headers as [] instead of null.
  nlohmann::ordered_json headers = nlohmann::ordered_json::array();
  for (const auto& [name, value] : request.headers) headers.push_back({name, value});
  const nlohmann::ordered_json line = {{"action", ActionOf(request)},
                                       {"method", request.method},
                                       {"target", request.target},
                                       {"headers", headers},
                                       {"body", request.body}};
  // Dumping without indentation escapes newlines inside the body, which keeps each request on one
  // line. The default error handler would throw on invalid UTF-8.
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::unique_ptr<RequestLog>> RequestLog::Open(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (file == nullptr) return FailWrap(Error::FromErrno(errno), "open {}", path);
  return std::unique_ptr<RequestLog>(new RequestLog(file));
}

RequestLog::~RequestLog() {
  std::fclose(file_);
}

void RequestLog::Append(const HTTPRequest& request) {
  const std::string line = RequestLogLine(request) + "\n";
  std::lock_guard lock(mutex_);
  // The whole line, newline included, is written under the lock so that concurrent requests cannot
  // interleave.
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

}  // namespace velmora::fakes
