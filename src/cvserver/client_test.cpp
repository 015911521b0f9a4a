/*
 * Runs the client against local HTTPS fakes and checks both sides: the requests that the fake
 * recorded and the value or error that the caller got. The suite makes one certificate authority
 * and names it in the environment before the fixture's client is created, and the fakes present a
 * certificate from it. Most tests start a fake with a fixed answer or a handler, make calls, then
 * inspect the results. Others bring up a second fake that must stay untouched, or a client with
 * its own time limit.
 */
#include "cvserver/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <thread>

#include "fakes/http_server.h"
#include "support/test_ca.h"

namespace velmora::cvserver {
namespace {

using fakes::HTTPRequest;
using fakes::HTTPResponse;
using fakes::HTTPServer;
using testing::HasSubstr;
using testing::StartsWith;

// One CA for the whole suite; SSL_CERT_FILE must name it before any Client is made, since a
// client reads its trust roots when it is created.
class ClientTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's files.
    const auto dir =
        std::filesystem::temp_directory_path() / ("cvserver-test-" + std::to_string(::getpid()));
    auto made = testsupport::MakeTestCA(dir);
    ASSERT_TRUE(made) << made.error().Text();
    ca = new testsupport::TestCA(std::move(*made));
    ::setenv("SSL_CERT_FILE", ca->ca_file.c_str(), 1);
  }
  static void TearDownTestSuite() {
    // The directory is found through `ca`, so it has to be removed before `ca` is deleted.
    std::filesystem::remove_all(ca->ca_file.parent_path());
    delete ca;
    ca = nullptr;
  }

  static fakes::TLSCertificate ServerCertificate() {
    return {ca->server_cert_pem, ca->server_key_pem};
  }

  // Starts an HTTPS fake that answers every request with `handler`.
  std::unique_ptr<HTTPServer> StartServer(HTTPServer::Handler handler) {
    // EXPECT_TRUE is used because GoogleTest's fatal assertions only work in functions that return
    // void. On failure the caller gets a null pointer.
    auto server = HTTPServer::Start(std::move(handler), ServerCertificate());
    EXPECT_TRUE(server) << server.error().Text();
    return server ? std::move(*server) : nullptr;
  }
  // Starts an HTTPS fake that always answers `status` with `body`.
  std::unique_ptr<HTTPServer> StartServer(int status, std::string body) {
    // Status and body are captured by value, since the handler runs after this function has
    // returned.
    return StartServer([status, body](const HTTPRequest&) {
      return HTTPResponse{.status = status, .body = body};
    });
  }

  // The address is numeric because the connection must match a name in the server certificate,
  // which covers 127.0.0.1.
  static std::string URLOf(const HTTPServer& server, std::string_view path = "/syncconn/") {
    return fmt::format("https://127.0.0.1:{}{}", server.Port(), path);
  }

  // A plain pointer lets the suite set-up and tear-down decide when the authority exists, instead
  // of static initialization and destruction.
  static testsupport::TestCA* ca;
  // A member of the fixture, so each test starts with a new client and no connections left by an
  // earlier one. GoogleTest runs the suite set-up before it builds the first fixture, which puts
  // SSL_CERT_FILE in place in time.
  Client client_;
};

testsupport::TestCA* ClientTest::ca = nullptr;

TEST_F(ClientTest, RegisterHostSendsTheExactBodyAndHeaders) {
  auto server = StartServer(200, R"({"ok":true,"public_ip":"203.0.113.9","port":18420})");
  auto reply = client_.RegisterHost(URLOf(*server), "K", "P", "192.168.1.20", 18420, "Photos", "");
  ASSERT_TRUE(reply) << reply.error().Text();
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(reply->public_ip, "203.0.113.9");
  EXPECT_EQ(reply->port, 18420);

  const auto requests = server->Requests();
  ASSERT_EQ(requests.size(), 1u);
  const HTTPRequest& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/syncconn/");
  // Compared as text, not as parsed JSON, so key order, spacing and the number form of the port
  // are all fixed. The empty relay address must be sent as an empty string, not left out.
  EXPECT_EQ(r.body,
            R"({"action":"register_host","host_lan_ip":"192.168.1.20","host_port":18420,)"
            R"("password":"P","relay_address":"","sync_key":"K","target_folder_name":"Photos"})");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.Header("User-Agent"), "Corvanta-Velmora/1.0");
  EXPECT_THAT(r.Header("Accept-Encoding"), HasSubstr("gzip"));
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));
  // With an Expect header a client may hold the body back until an interim answer comes, which
  // would cost a round trip.
  EXPECT_EQ(r.Header("Expect"), "");
}

TEST_F(ClientTest, EveryActionSendsItsKeysInAlphabeticalOrder) {
  auto server = StartServer(200, R"({"ok":true})");
  const std::string url = URLOf(*server);
  struct Case {
    std::function<Result<void>()> call;
    std::string body;
  };
  // Drops the value of a successful result, so that operations with different result types fit the
  // one signature in Case.
  auto ignore_value = [](auto result) -> Result<void> {
    if (!result) return Fail(result.error());
    return {};
  };
  const Case cases[] = {
      {[&] {
         return client_.SendBatchHeartbeat(url, {"K1", "K2"});
       },
       R"({"action":"heartbeat","sync_keys":["K1","K2"]})"},
      {[&] { return client_.UnregisterHost(url, "K1"); },
       R"({"action":"unregister_host","sync_key":"K1"})"},
      {[&] { return client_.MarkOffline(url, {"K2"}); },
       R"({"action":"set_offline","sync_keys":["K2"]})"},
      {[&] { return ignore_value(client_.CheckPortReachability(url, 18420)); },
       R"({"action":"check_port","port":18420})"},
      {[&] { return ignore_value(client_.SignalPollOffer(url, {})); },
       R"({"action":"signal_poll_offer","sync_keys":[]})"},
      {[&] {
         // The answer is JSON itself but travels as a string, so its quotes must arrive escaped
         // and not as a nested object.
         return client_.SignalPostAnswer(url, "K1", "r-1", R"({"type":"answer","sdp":"v=0"})");
       },
       R"({"action":"signal_post_answer","answer":"{\"type\":\"answer\",\"sdp\":\"v=0\"}",)"
       R"("request_id":"r-1","sync_key":"K1"})"},
      {[&] {
         return ignore_value(
             client_.RegisterHost(url, "K&", "p<w>", "10.0.0.2", 1, "A & B <x>", "relay:9000"));
       },
       R"({"action":"register_host","host_lan_ip":"10.0.0.2","host_port":1,)"
       R"("password":"p\u003cw\u003e","relay_address":"relay:9000","sync_key":"K\u0026",)"
       R"("target_folder_name":"A \u0026 B \u003cx\u003e"})"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto result = cases[i].call();
    ASSERT_TRUE(result) << cases[i].body << ": " << result.error().Text();
    const auto requests = server->Requests();
    // The fake keeps its requests across cases, so after case 0 there must be 1, after case 1
    // there must be 2. A call that posted twice or not at all would break the count.
    ASSERT_EQ(requests.size(), i + 1);
    EXPECT_EQ(requests.back().body, cases[i].body);
  }
}

TEST_F(ClientTest, EmptyKeyListsSendNothingExceptForThePoll) {
  auto server = StartServer(200, R"({"ok":true})");
  EXPECT_TRUE(client_.SendBatchHeartbeat(URLOf(*server), {}));
  EXPECT_TRUE(client_.MarkOffline(URLOf(*server), {}));
  // Checked before the poll: the two empty-list calls must leave no request, and the poll then
  // accounts for the single one counted below.
  EXPECT_TRUE(server->Requests().empty());
  EXPECT_TRUE(client_.SignalPollOffer(URLOf(*server), {}));
  EXPECT_EQ(server->Requests().size(), 1u);
}

TEST_F(ClientTest, UsesTheServerURLExactlyAsConfigured) {
  auto server = StartServer(200, R"({"ok":true})");
  // A query, a missing final slash, a bare root and a double slash: tidying by the client would
  // change the recorded target.
  for (const char* path : {"/syncconn/?region=eu&v=2", "/syncconn", "/", "/a/b//c/"}) {
    ASSERT_TRUE(client_.UnregisterHost(URLOf(*server, path), "K"));
    EXPECT_EQ(server->Requests().back().target, path);
  }
}

// Status and body of an answer to "register_host", and what the caller gets back.
struct ReplyCase {
  int status;
  std::string body;
  std::optional<std::string> error;  // nothing: success
  bool error_is_prefix = false;      // the rest is the JSON reader's own wording
};

TEST_F(ClientTest, RegisterHostTurnsEachAnswerIntoItsResult) {
  // The rows follow the order in which an answer is judged. Under 400, `ok` decides: keys match in
  // either case, unknown keys are skipped, and a refusal gives the `error` text, empty if there is
  // none, never `message`. From 400 on, `message` comes before `error`, and a body that yields
  // neither is quoted with its status, as in the 503 row, where a numeric `message` does not
  // decode. Empty bodies give the JSON error even with status 500.
  const ReplyCase cases[] = {
      {200, R"({"ok":true})", std::nullopt},
      {200, R"({"OK":true,"Unknown":[1]})", std::nullopt},
      {200, R"({"ok":false,"error":"sync key already taken"})", "sync key already taken"},
      {200, R"({"ok":false})", ""},
      {200, R"({"ok":false,"message":"ignored"})", ""},
      {500, R"({"error":"database down","message":"Try again later"})", "Try again later"},
      {500, R"({"error":"database down"})", "database down"},
      {400, R"({"error":"","message":""})",
       R"(server returned error 400: {"error":"","message":""})"},
      {503, R"({"message":503})", R"(server returned error 503: {"message":503})"},
      {404, "Not Found", "server returned error 404: Not Found"},
      {502, "\r\n  <html>Bad gateway</html>\n",
       "server returned error 502: <html>Bad gateway</html>"},
      {500, "", "invalid server JSON response: unexpected end of JSON input"},
      {200, "", "invalid server JSON response: unexpected end of JSON input"},
      {200, "<!DOCTYPE html><html></html>", "invalid server JSON response: ", true},
      {200, R"({"ok":"true"})", "invalid server JSON response: ok: expected a boolean, got string"},
      // A status below 400 with a JSON body is read as the reply, whatever the status.
      {302, R"({"ok":true})", std::nullopt},
  };
  for (const ReplyCase& c : cases) {
    auto server = StartServer(c.status, c.body);
    auto reply = client_.RegisterHost(URLOf(*server), "K", "P", "127.0.0.1", 18420, "F", "");
    // No value and an empty text differ: the first expects success, the second a failure whose
    // text is empty.
    if (!c.error) {
      EXPECT_TRUE(reply) << c.status << " " << c.body << ": " << reply.error().Text();
    } else {
      ASSERT_FALSE(reply) << c.status << " " << c.body;
      if (c.error_is_prefix) {
        // Only the client's own prefix is compared here, so the test does not depend on how the
        // JSON reader words a syntax error.
        EXPECT_THAT(reply.error().Text(), StartsWith(*c.error)) << c.status << " " << c.body;
      } else {
        EXPECT_EQ(reply.error().Text(), *c.error) << c.status << " " << c.body;
      }
    }
  }
}

TEST_F(ClientTest, OnlySomeActionsLookAtOk) {
  // One and the same refusal goes to each operation, so the differences below come from the client
  // alone.
  auto server = StartServer(200, R"({"ok":false,"error":"not yours"})");
  const std::string url = URLOf(*server);
  EXPECT_TRUE(client_.UnregisterHost(url, "K"));
  EXPECT_TRUE(client_.MarkOffline(url, {"K"}));
  EXPECT_TRUE(client_.CheckPortReachability(url, 1));
  // Both calls are made while the list is built, before the first check runs. The poll is checked
  // separately because its result has another type.
  for (const Result<void>& refused :
       {client_.SendBatchHeartbeat(url, {"K"}), client_.SignalPostAnswer(url, "K", "r", "a")}) {
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Text(), "not yours");
  }
  auto poll = client_.SignalPollOffer(url, {"K"});
  ASSERT_FALSE(poll);
  EXPECT_EQ(poll.error().Text(), "not yours");
}

TEST_F(ClientTest, ParsedRepliesFillTheirRecords) {
  // `ok` is false while `open` is true, which shows that the call succeeds regardless and that the
  // fields are passed on independently.
  auto ports =
      StartServer(200, R"({"ok":false,"open":true,"public_ip":"198.51.100.4","port":18420,)"
                       R"("message":"m","error_code":7,"error_msg":"probe refused"})");
  auto check = client_.CheckPortReachability(URLOf(*ports), 18420);
  ASSERT_TRUE(check) << check.error().Text();
  EXPECT_FALSE(check->ok);
  EXPECT_TRUE(check->open);
  EXPECT_EQ(check->public_ip, "198.51.100.4");
  EXPECT_EQ(check->port, 18420);
  EXPECT_EQ(check->message, "m");
  EXPECT_EQ(check->error_code, 7);
  EXPECT_EQ(check->error_msg, "probe refused");

  // The offer is JSON inside a JSON string. One level of escaping is removed and the rest is
  // handed over as text, not parsed.
  auto offers = StartServer(200, R"({"ok":true,"has_offer":true,"sync_key":"K",)"
                                 R"("request_id":"req-9","offer":"{\"sdp\":\"v=0\"}"})");
  auto poll = client_.SignalPollOffer(URLOf(*offers), {"K"});
  ASSERT_TRUE(poll) << poll.error().Text();
  EXPECT_TRUE(poll->has_offer);
  EXPECT_EQ(poll->sync_key, "K");
  EXPECT_EQ(poll->request_id, "req-9");
  EXPECT_EQ(poll->offer, R"({"sdp":"v=0"})");
}

TEST_F(ClientTest, AServerThatNeverAnswersTimesOut) {
  auto server = StartServer([](const HTTPRequest&) { return HTTPResponse{.never_answer = true}; });
  // A client of its own with a 300 ms limit, since the fixture's client would wait for the default
  // ten seconds.
  Client quick(std::chrono::milliseconds(300));
  auto result = quick.UnregisterHost(URLOf(*server), "K");
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().Text(), StartsWith("server request failed: "));
  // The kind is checked as well as the text, so callers can tell a timeout from other request
  // failures without reading messages.
  EXPECT_TRUE(result.error().Is(ErrorKind::timeout)) << result.error().Text();
}

// A host that is ending must not wait out the request limit of a heartbeat under way.
TEST_F(ClientTest, ARequestUnderWayIsAbandonedWhenTheStopComes) {
  // Signals that the request has reached the server. Stopping earlier could cancel a call that had
  // not been sent yet, which is a different case. A promise can be set only once, so the handler
  // is good for a single request.
  std::promise<void> arrived;
  auto server = StartServer([&](const HTTPRequest&) {
    arrived.set_value();
    return HTTPResponse{.never_answer = true};
  });
  std::stop_source stop;
  // With a limit of ten minutes, a prompt failure can only come from the stop and not from the
  // timeout.
  Client patient(std::chrono::minutes(10), stop.get_token());
  // The call blocks until it fails, so it runs on another thread while this one waits for the
  // request and fires the stop.
  auto result = std::async(std::launch::async,
                           [&] { return patient.SendBatchHeartbeat(URLOf(*server), {"K"}); });
  arrived.get_future().wait();
  stop.request_stop();
  const auto failed = result.get();
  ASSERT_FALSE(failed);
  // A stop must be reported as cancelled, so that it is not mistaken for a server that is slow to
  // answer.
  EXPECT_TRUE(failed.error().Is(ErrorKind::cancelled)) << failed.error().Text();
}

TEST_F(ClientTest, ConnectionAndTrustFailuresAreRequestFailures) {
  // A certificate from another CA: verification is on and uses only the configured roots.
  const auto other_dir = std::filesystem::temp_directory_path() /
                         ("cvserver-test-other-" + std::to_string(::getpid()));
  auto other = testsupport::MakeTestCA(other_dir);
  ASSERT_TRUE(other) << other.error().Text();
  auto untrusted =
      HTTPServer::Start([](const HTTPRequest&) { return HTTPResponse{.body = "{}"}; },
                        fakes::TLSCertificate{other->server_cert_pem, other->server_key_pem});
  ASSERT_TRUE(untrusted);
  std::filesystem::remove_all(other_dir);

  // A port that was just released, so nothing listens there.
  std::uint16_t closed_port;
  {
    auto gone = StartServer(200, "{}");
    closed_port = gone->Port();
  }
  const std::string urls[] = {
      URLOf(**untrusted),
      fmt::format("https://127.0.0.1:{}/syncconn/", closed_port),
      // The certificate names 127.0.0.1 and localhost only.
      fmt::format("https://127.0.0.2:{}/syncconn/", (*untrusted)->Port()),
  };
  for (const std::string& url : urls) {
    auto result = client_.UnregisterHost(url, "K");
    ASSERT_FALSE(result) << url;
    EXPECT_THAT(result.error().Text(), StartsWith("server request failed: ")) << url;
  }
  // The connection has to fail during the TLS handshake, before the request and the key in it are
  // sent.
  EXPECT_TRUE((*untrusted)->Requests().empty());
}

TEST_F(ClientTest, UnusableUrlsFail) {
  struct Case {
    const char* url;
    const char* error_prefix;
  };
  // The first three rows fail as URLs: plain words, an unclosed IPv6 bracket, and a port above
  // 65535. The last two are well formed and are refused only when the request is made, hence the
  // other prefix.
  const Case cases[] = {
      {"not a url", "invalid URL \"not a url\": "},
      {"https://[::1/syncconn/", "invalid URL "},
      {"https://127.0.0.1:99999/", "invalid URL "},
      // Other protocols are refused, so a mistyped setting can never read a local file.
      {"file:///etc/passwd", "server request failed: "},
      {"ftp://127.0.0.1/syncconn/", "server request failed: "},
  };
  for (const Case& c : cases) {
    auto result = client_.UnregisterHost(c.url, "K");
    ASSERT_FALSE(result) << c.url;
    EXPECT_THAT(result.error().Text(), StartsWith(c.error_prefix)) << c.url;
  }
}

TEST_F(ClientTest, IgnoresProxiesFromTheEnvironment) {
  // Answers 502, so a request that did go through the proxy would also show up as a failed call.
  auto proxy = HTTPServer::Start([](const HTTPRequest&) { return HTTPResponse{.status = 502}; });
  ASSERT_TRUE(proxy);
  const std::string proxy_url = fmt::format("http://127.0.0.1:{}", (*proxy)->Port());
  const char* variables[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"};
  // The fixture's client already exists at this point, so the test covers a lookup at request
  // time, not one at creation.
  for (const char* name : variables) ::setenv(name, proxy_url.c_str(), 1);
  auto server = StartServer(200, R"({"ok":true})");
  auto result = client_.UnregisterHost(URLOf(*server), "K");
  // Cleared before the checks, so that the settings do not leak into later tests.
  for (const char* name : variables) ::unsetenv(name);

  EXPECT_TRUE(result) << result.error().Text();
  EXPECT_EQ(server->Requests().size(), 1u);
  // Connections are counted instead of requests, because even an attempt to open a tunnel through
  // the proxy would be wrong.
  EXPECT_EQ((*proxy)->AcceptedConnections(), 0u);
}

TEST_F(ClientTest, FollowsRedirectsButNeverFromHTTPSToPlainHTTP) {
  auto plain =
      HTTPServer::Start([](const HTTPRequest&) { return HTTPResponse{.body = R"({"ok":true})"}; });
  ASSERT_TRUE(plain);
  const std::string plain_url = fmt::format("http://127.0.0.1:{}/syncconn/", (*plain)->Port());
  // Two redirects are on offer: "/old/" leads to another path on the same HTTPS server, "/leak/"
  // to the plain HTTP fake. Status 307 obliges the client to repeat the method and the body, so
  // following the second would send the body unencrypted.
  auto server = StartServer([&](const HTTPRequest& r) {
    if (r.target == "/old/")
      return HTTPResponse{.status = 307, .headers = {{"Location", "/syncconn/"}}};
    if (r.target == "/leak/")
      return HTTPResponse{.status = 307, .headers = {{"Location", plain_url}}};
    return HTTPResponse{.body = R"({"ok":true})"};
  });

  ASSERT_TRUE(client_.SignalPostAnswer(URLOf(*server, "/old/"), "K", "r", "a"));
  const auto requests = server->Requests();
  // The original request and the redirected one are both recorded. The second must still be a POST
  // with the same body, not a GET without one.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body, requests[0].body);

  auto leaked =
      client_.RegisterHost(URLOf(*server, "/leak/"), "K", "secret", "10.0.0.1", 1, "F", "");
  ASSERT_FALSE(leaked);
  EXPECT_THAT(leaked.error().Text(), StartsWith("server request failed: "));
  // The error alone would not prove enough: the password must not have reached the plain server
  // before the call failed.
  EXPECT_TRUE((*plain)->Requests().empty());
}

std::string Gzipped(std::string_view text) {
  z_stream z{};
  // 15 + 16: a gzip wrapper rather than a zlib one.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // The single deflate call below can finish only if the output fits, so the buffer starts at
  // zlib's upper bound for this input, with some room to spare.
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  // zlib declares the input pointer non-const, though deflate only reads through it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // Cuts the buffer from the upper bound down to the bytes written; zeros left behind the gzip
  // data would otherwise become part of the body.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST_F(ClientTest, DecompressesGzipAnswers) {
  auto server = StartServer([](const HTTPRequest&) {
    return HTTPResponse{.headers = {{"Content-Encoding", "gzip"}},
                        .body = Gzipped(R"({"ok":true,"has_offer":true,"offer":"compressed"})")};
  });
  auto poll = client_.SignalPollOffer(URLOf(*server), {"K"});
  ASSERT_TRUE(poll) << poll.error().Text();
  // The offer can only be read if the body was unpacked before the JSON decoder saw it.
  EXPECT_EQ(poll->offer, "compressed");
}

TEST_F(ClientTest, BrokenOrHugeBodiesAreReadFailures) {
  auto server = StartServer([](const HTTPRequest& r) {
    if (r.target == "/short/") {
      // Promises more than it sends, then the connection closes.
      return HTTPResponse{.headers = {{"Content-Length", "100"}, {"Connection", "close"}},
                          .body = R"({"ok":true})"};
    }
    // 17 MiB of spaces, more than the client accepts. Spaces are harmless to a JSON reader, so the
    // failure has to come from the size while reading.
    return HTTPResponse{.body = std::string(17u * 1024u * 1024u, ' ')};
  });
  for (const char* path : {"/short/", "/huge/"}) {
    auto result = client_.UnregisterHost(URLOf(*server, path), "K");
    ASSERT_FALSE(result) << path;
    // The prefix matters: the body sent for "/short/" is complete JSON, so a client that ignored
    // the missing bytes would report success.
    EXPECT_THAT(result.error().Text(), StartsWith("failed to read response: ")) << path;
  }
}

TEST_F(ClientTest, ReusesOneConnectionForSuccessiveCalls) {
  auto server = StartServer(200, R"({"ok":true})");
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(client_.SendBatchHeartbeat(URLOf(*server), {"K"}));
  EXPECT_EQ(server->Requests().size(), 4u);
  // Four requests over one accepted connection. Both the client and the fake are new here, so no
  // other traffic can blur the count.
  EXPECT_EQ(server->AcceptedConnections(), 1u);
}

TEST_F(ClientTest, ConcurrentCallsEachGetTheirOwnAnswer) {
  // Echoes the request's key back, so a mixed-up answer would show.
  auto server = StartServer([](const HTTPRequest& r) {
    const auto body = nlohmann::json::parse(r.body);
    return HTTPResponse{
        .body =
            nlohmann::json{{"ok", true}, {"has_offer", true}, {"sync_key", body["sync_keys"][0]}}
                .dump()};
  });
  // 8 threads with 5 calls each make the 40 requests counted at the end.
  constexpr int kThreads = 8;
  constexpr int kCallsEach = 5;
  // Each thread writes only to its own list, so no lock is needed. The lists are read after the
  // threads have ended.
  std::vector<std::string> failures[kThreads];
  {
    // The jthread destructors join at the end of this block, so the checks below run only once the
    // calls are done.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // `t` is captured by value because the loop goes on changing it while the threads run; the
      // rest outlives them and is shared by reference.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kCallsEach; ++i) {
          // Unique to the call, for example "K-3-2" for the third call of thread 3, so an answer
          // meant for another call cannot match.
          const std::string key = fmt::format("K-{}-{}", t, i);
          auto poll = client_.SignalPollOffer(URLOf(*server), {key});
          if (!poll) {
            failures[t].push_back(poll.error().Text());
          } else if (poll->sync_key != key) {
            failures[t].push_back(key + " answered with " + poll->sync_key);
          }
        }
      });
    }
  }
  for (const auto& list : failures) EXPECT_THAT(list, testing::IsEmpty());
  EXPECT_EQ(server->Requests().size(), std::size_t{kThreads * kCallsEach});
}

}  // namespace
}  // namespace velmora::cvserver
