// Syncs while the coordination server fails in every way its client knows: no server, a
// certificate the host does not trust, no answer at all, error statuses, bodies that are not
// the reply, a reply cut short, a refusal. The server only tells clients where the host is;
// sessions must not notice any of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "e2e/sync_fixture.h"
#include "fakes/coordination_recorder.h"

namespace velmora::testing {
namespace {

using fakes::HTTPResponse;

enum class Server { answers, untrusted, absent };

struct Failure {
  const char* name;
  Server server;
  HTTPResponse reply;
  friend void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }
};

class CoordinationFaults : public SyncFixture, public ::testing::WithParamInterface<Failure> {};

TEST_P(CoordinationFaults, LeaveSyncsUnaffected) {
  const Failure& failure = GetParam();
  std::unique_ptr<fakes::CoordinationRecorder> server;
  std::string url = kClosedServerURL;
  if (failure.server != Server::absent) {
    auto started = fakes::CoordinationRecorder::Start(
        dir_.Path() / "ca", [&](const nlohmann::json&) { return failure.reply; });
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    server = std::move(*started);
    url = server->URL();
  }
  // Without the test CA the host meets a certificate it cannot verify.
  if (failure.server == Server::untrusted) ::unsetenv("SSL_CERT_FILE");
  StartHost(url);
  if (failure.server == Server::answers) {
    // The polls for WebRTC offers start after the listener: from the first on, failing requests
    // (or, for a server that never answers, held ones) are under way while the sessions run.
    ASSERT_TRUE(server->WaitFor("signal_poll_offer", 1));
  }
  SyncOneFile("one.txt", "one");
  EXPECT_NE(SavedLastSync(), "");
  SyncOneFile("two/two.txt", "two");
}

const HTTPResponse kNeverAnswers{.never_answer = true};

INSTANTIATE_TEST_SUITE_P(
    Table, CoordinationFaults,
    ::testing::Values(
        Failure{"NoServer", Server::absent, {}},
        Failure{"UntrustedCertificate", Server::untrusted, {}},
        Failure{"NeverAnswers", Server::answers, kNeverAnswers},
        Failure{"ErrorWithMessage",
                Server::answers,
                {.status = 500, .body = R"({"error":"e","message":"down for maintenance"})"}},
        Failure{"ErrorWithText", Server::answers, {.status = 404, .body = "Not Found"}},
        Failure{"ErrorWithoutBody", Server::answers, {.status = 503}},
        Failure{"HtmlPage", Server::answers, {.body = "<html><body>login</body></html>"}},
        Failure{"BareNumber", Server::answers, {.body = "1.5"}},
        Failure{"RefusedWithoutReason", Server::answers, {.body = R"({"ok":false})"}},
        Failure{"BodyCutShort",
                Server::answers,
                {.headers = {{"Content-Length", "100"}, {"Connection", "close"}},
                 .body = R"({"ok":tr)"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::testing
