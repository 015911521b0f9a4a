// The behaviour of the fake coordination server: scripted replies per action and a log of
// every request, one JSON line each. fake_coordination_server.cpp serves it over HTTPS.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fakes/http_server.h"

namespace velmora::fakes {

// Replies by action. The script is a JSON object whose keys are actions ("*" for any action
// not named) and whose values are one reply or a list of replies, used in turn, the last one
// repeating. A reply is {"status": 200, "body": ..., "headers": {"Name": "value"}}, every key
// optional; a text body is sent as it stands, any other JSON value as its compact JSON.
// Without a script, or for an action it does not cover, the reply is 200 {"ok":true}.
class CoordinationScript {
 public:
  static Result<std::unique_ptr<CoordinationScript>> Parse(std::string_view json);

  // Safe for concurrent calls.
  HTTPResponse ReplyTo(const std::string& action);

 private:
  struct Replies {
    std::vector<HTTPResponse> in_turn;
    std::size_t next = 0;
  };
  std::mutex mutex_;
  std::map<std::string, Replies> by_action_;
};

// One line per request: {"action":..,"method":..,"target":..,"headers":[[name,value],..],
// "body":..} with the raw body as text (bytes that are not UTF-8 become U+FFFD).
std::string RequestLogLine(const HTTPRequest& request);

// The `action` of a request body, or "" when the body is not an object naming one.
std::string ActionOf(const HTTPRequest& request);

// Appends lines to a file, flushing each so a test can read it while the server runs.
class RequestLog {
 public:
  static Result<std::unique_ptr<RequestLog>> Open(const std::string& path);
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;
  void Append(const HTTPRequest& request);

 private:
  explicit RequestLog(std::FILE* file) : file_(file) {}
  std::mutex mutex_;
  std::FILE* file_;
};

}  // namespace velmora::fakes
