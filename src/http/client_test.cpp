#include "http/client.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <stop_token>

#include "fakes/http_server.h"

namespace velmora::http {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<fakes::HTTPServer> Serve(fakes::HTTPServer::Handler handler) {
  auto server = fakes::HTTPServer::Start(std::move(handler));
  if (!server) {
    ADD_FAILURE() << server.error().Text();
    return nullptr;
  }
  return std::move(*server);
}

std::string URLOf(const fakes::HTTPServer& server, std::string_view path = "/") {
  return fmt::format("http://127.0.0.1:{}{}", server.Port(), path);
}

// A host that is ending must not wait out the request limit of a peer that does not answer.
TEST(HTTPSend, ARequestUnderWayIsAbandonedWhenTheStopComes) {
  std::promise<void> arrived;
  auto server = Serve([&](const fakes::HTTPRequest&) {
    arrived.set_value();
    return fakes::HTTPResponse{.never_answer = true};
  });
  ASSERT_TRUE(server);
  std::stop_source stop;
  const Options options{.limit = 10min, .stop = stop.get_token()};
  auto answer = std::async(std::launch::async,
                           [&] { return Send(Request{.url = URLOf(*server)}, options); });
  arrived.get_future().wait();
  stop.request_stop();
  const auto failed = answer.get();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Is(ErrorKind::cancelled)) << failed.error().Text();
}

TEST(HTTPSend, NoAnswerWithinTheLimitIsATimeout) {
  auto server = Serve([](const fakes::HTTPRequest&) {
    return fakes::HTTPResponse{.never_answer = true};
  });
  ASSERT_TRUE(server);
  const auto failed = Send(Request{.url = URLOf(*server)}, Options{.limit = 200ms});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Is(ErrorKind::timeout)) << failed.error().Text();
}

// The cap holds for the body as it arrives; the status of the answer is kept with the error.
TEST(HTTPSend, ABodyOverTheCapIsAReadErrorThatKeepsTheStatus) {
  constexpr std::size_t kCap = 64 * 1024;
  struct Case {
    std::size_t size;
    bool fits;
  };
  for (const Case c : {Case{kCap - 1, true}, Case{kCap, true}, Case{kCap + 1, false}}) {
    auto server = Serve([&](const fakes::HTTPRequest&) {
      return fakes::HTTPResponse{.status = 404, .body = std::string(c.size, 'x')};
    });
    ASSERT_TRUE(server);
    const auto got = Send(Request{.url = URLOf(*server)}, Options{.max_body_bytes = kCap});
    ASSERT_TRUE(got) << c.size << ": " << got.error().Text();
    EXPECT_EQ(got->status, 404) << c.size;
    if (c.fits) {
      ASSERT_TRUE(got->body) << c.size << ": " << got->body.error().Text();
      EXPECT_EQ(got->body->size(), c.size);
    } else {
      ASSERT_FALSE(got->body) << c.size;
      EXPECT_EQ(got->body.error().Text(), fmt::format("response body exceeds {} bytes", kCap));
    }
  }
}

// A redirect is the answer unless the caller follows them; one that is followed leads to the
// final answer, whose status and body come back.
TEST(HTTPSend, RedirectsAreTheAnswerUnlessFollowed) {
  auto server = Serve([](const fakes::HTTPRequest& r) {
    if (r.target == "/moved") {
      return fakes::HTTPResponse{.status = 302, .headers = {{"Location", "/here"}}, .body = "m"};
    }
    return fakes::HTTPResponse{.status = 200, .body = "here"};
  });
  ASSERT_TRUE(server);
  const Request request{.url = URLOf(*server, "/moved"), .headers = {}, .post_body = "{}"};
  const auto kept = Send(request, Options{});
  ASSERT_TRUE(kept) << kept.error().Text();
  EXPECT_EQ(kept->status, 302);
  EXPECT_EQ(kept->body.value_or("?"), "m");

  const auto followed = Send(request, Options{.follow_redirects = true});
  ASSERT_TRUE(followed) << followed.error().Text();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body.value_or("?"), "here");
}

// A broken-off body after the final headers is a read error, not a missing answer, also when a
// pooled handle is reused for it.
TEST(HTTPSend, ABodyThatBreaksOffIsAReadErrorWithOrWithoutAPool) {
  auto server = Serve([](const fakes::HTTPRequest&) {
    return fakes::HTTPResponse{.headers = {{"Content-Length", "100"}, {"Connection", "close"}},
                               .body = "short"};
  });
  ASSERT_TRUE(server);
  HandlePool pool;
  for (HandlePool* p : {static_cast<HandlePool*>(nullptr), &pool, &pool}) {
    const auto got = Send(Request{.url = URLOf(*server)}, Options{}, p);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->status, 200);
    EXPECT_FALSE(got->body);
  }
}

}  // namespace
}  // namespace velmora::http
