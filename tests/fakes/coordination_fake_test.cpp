/*
 * Checks the scripted replies on their own first, then the script and the request log together
 * behind a real HTTPS server. The script tests call Parse and ReplyTo directly and cover reply
 * order, the fallbacks and malformed input. The last test sends two requests through
 * cvserver::Client, then reads the log file back and compares it with what the server received.
 */
#include "fakes/coordination_fake.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "cvserver/client.h"
#include "support/test_ca.h"

namespace velmora::fakes {
namespace {

TEST(CoordinationScriptTest, RepliesInOrderThenRepeatsTheLast) {
  auto script = CoordinationScript::Parse(R"({
    "signal_poll_offer": [{"body": {"ok": true, "has_offer": true}}, {"status": 503, "body": "busy"}],
    "*": {"status": 404, "body": "Not Found", "headers": {"X-Fake": "1"}}
  })");
  ASSERT_TRUE(script) << script.error().Text();
  struct Expected {
    const char* action;
    int status;
    std::string body;
  };
  // The rows must run in this order, since each call moves the cursor of its action. The third row
  // asks once more after the list is used up, and heartbeat is not in the script, so it gets the
  // "*" reply. The first body comes back with has_offer before ok because nlohmann::json sorts
  // object keys.
  const Expected turns[] = {
      {"signal_poll_offer", 200, R"({"has_offer":true,"ok":true})"},
      {"signal_poll_offer", 503, "busy"},
      {"signal_poll_offer", 503, "busy"},
      {"heartbeat", 404, "Not Found"},
  };
  for (const Expected& turn : turns) {
    const HTTPResponse reply = (*script)->ReplyTo(turn.action);
    EXPECT_EQ(reply.status, turn.status) << turn.action;
    EXPECT_EQ(reply.body, turn.body) << turn.action;
  }
  EXPECT_EQ((*script)->ReplyTo("x").headers,
            (std::vector<std::pair<std::string, std::string>>{{"X-Fake", "1"}}));

  auto empty = CoordinationScript::Parse("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)->ReplyTo("heartbeat").body, R"({"ok":true})");
}

TEST(CoordinationScriptTest, RefusesMalformedScripts) {
  // In order: text that is not JSON, a script that is not an object, a reply that is not an
  // object, an empty reply list, and a status of the wrong type.
  for (const char* text : {"", "[]", R"({"a": 5})", R"({"a": []})", R"({"a": {"status": "x"}})"}) {
    EXPECT_FALSE(CoordinationScript::Parse(text)) << text;
  }
}

TEST(CoordinationFakeTest, LogsEachRequestTheClientSends) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const auto dir =
      std::filesystem::temp_directory_path() / ("coordination-fake-" + std::to_string(::getpid()));
  auto ca = testsupport::MakeTestCA(dir);
  ASSERT_TRUE(ca) << ca.error().Text();
  ::setenv("SSL_CERT_FILE", ca->ca_file.c_str(), 1);
  const std::string log_path = (dir / "requests.log").string();
  auto log = RequestLog::Open(log_path);
  ASSERT_TRUE(log);
  auto script =
      CoordinationScript::Parse(R"({"register_host": {"body": {"ok": false, "error": "taken"}}})");
  ASSERT_TRUE(script);
  // The handler captures log and script by reference; both are declared before server and so
  // outlive it. It appends before it replies, so a request is already in the file when the client
  // gets its answer, and the log can be read below without waiting.
  auto server = HTTPServer::Start(
      [&](const HTTPRequest& request) {
        (*log)->Append(request);
        return (*script)->ReplyTo(ActionOf(request));
      },
      TLSCertificate{ca->server_cert_pem, ca->server_key_pem});
  ASSERT_TRUE(server);

  cvserver::Client client;
  const std::string url = fmt::format("https://127.0.0.1:{}/syncconn/", (*server)->Port());
  auto registered = client.RegisterHost(url, "K", "P", "127.0.0.1", 18420, "F", "");
  // The scripted reply has status 200, so the failure comes from "ok": false in the body, and its
  // "error" becomes the error text.
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error().Text(), "taken");
  // The script has neither heartbeat nor "*", so this gets the default {"ok":true}.
  EXPECT_TRUE(client.SendBatchHeartbeat(url, {"K"}));

  std::ifstream in(log_path);
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["action"], "register_host");
  EXPECT_EQ(lines[0]["method"], "POST");
  EXPECT_EQ(lines[0]["target"], "/syncconn/");
  EXPECT_EQ(lines[0]["body"], (*server)->Requests()[0].body);
  // Headers are logged as [name, value] pairs, so the search is for a whole two-element array.
  EXPECT_NE(std::ranges::find(lines[0]["headers"],
                              nlohmann::json::array({"User-Agent", "Corvanta-Velmora/1.0"})),
            lines[0]["headers"].end());
  EXPECT_EQ(lines[1]["action"], "heartbeat");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmora::fakes
