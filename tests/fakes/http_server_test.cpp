/*
 * These tests write request bytes by hand to a server on loopback and examine the raw bytes that
 * come back. Each one starts its own server with a handler, connects one client, sends, and then
 * reads up to a marker or to the end of the stream. The client keeps all the text it has received,
 * so a later read returns the earlier replies too.
 */
#include "fakes/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "base/unique_fd.h"

namespace velmora::fakes {
namespace {

// A raw client socket, so the server's parsing is tested without any HTTP client's habits.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{.tv_sec = 30, .tv_usec = 0};  // a safety net against a hung server only
    ::setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // The result is kept for the test to assert, because a fatal gtest assertion cannot be used in
    // a constructor.
    connected_ = ::connect(fd_.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  bool Connected() const { return connected_; }

  void Send(std::string_view data) {
    ASSERT_EQ(::send(fd_.Get(), data.data(), data.size(), 0), ssize_t(data.size()));
  }

  // Reads until `text` has arrived (or the stream ends) and returns everything read.
  std::string ReadUntil(std::string_view text) {
    char buf[4096];
    // The search covers everything received so far, so a marker split over two reads is found, and
    // one already here returns without touching the socket.
    while (received_.find(text) == std::string::npos) {
      const ssize_t n = ::recv(fd_.Get(), buf, sizeof buf, 0);
      // Zero is the end of the stream and a negative value an error or the time-out. Both return
      // what has arrived, so the caller must check the text.
      if (n <= 0) break;
      received_.append(buf, static_cast<std::size_t>(n));
    }
    return received_;
  }
  // The sought text starts with a NUL byte, which these replies do not contain, so the read goes
  // on until the stream ends.
  std::string ReadToEnd() { return ReadUntil(std::string(1, '\0') + "never"); }

 private:
  UniqueFd fd_;
  bool connected_ = false;
  std::string received_;
};

HTTPResponse EchoBody(const HTTPRequest& request) {
  return {.status = 201, .headers = {{"X-Seen", request.method}}, .body = "got:" + request.body};
}

TEST(HTTPServerTest, KeepAliveServesSeveralRequestsOnOneConnectionUntilClose) {
  auto server = HTTPServer::Start(EchoBody);
  ASSERT_TRUE(server) << server.error().Text();
  RawClient client((*server)->Port());
  ASSERT_TRUE(client.Connected());

  // Both requests go out before a reply is read, so the server must end the first body after
  // exactly 3 bytes and keep the rest for the next request.
  client.Send("POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nX-Mixed-Case: one\r\n\r\nabc");
  client.Send("GET /b?q=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const std::string all = client.ReadToEnd();

  EXPECT_NE(all.find("HTTP/1.1 201 "), std::string::npos);
  // "got:" and "abc" make 4 + 3 = 7 bytes.
  EXPECT_NE(all.find("Content-Length: 7\r\n\r\ngot:abc"), std::string::npos) << all;
  EXPECT_NE(all.find("Connection: close\r\n"), std::string::npos) << all;
  EXPECT_EQ(all.rfind("got:"), all.size() - 4) << "the second reply has an empty body";

  const auto requests = (*server)->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/a");
  EXPECT_EQ(requests[0].body, "abc");
  EXPECT_EQ(requests[0].Header("x-mixed-case"), "one");
  EXPECT_EQ(requests[0].Header("absent"), "");
  EXPECT_EQ(requests[1].target, "/b?q=1");
  EXPECT_EQ(requests[0].connection, 1u);
  EXPECT_EQ(requests[1].connection, 1u);
  EXPECT_EQ((*server)->AcceptedConnections(), 1u);
}

TEST(HTTPServerTest, AnswersExpectContinueBeforeReadingTheBody) {
  auto server = HTTPServer::Start(EchoBody);
  ASSERT_TRUE(server) << server.error().Text();
  RawClient client((*server)->Port());
  ASSERT_TRUE(client.Connected());

  client.Send(
      "POST / HTTP/1.1\r\nContent-Length: 2\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n");
  // The body is held back until the interim reply is here. A server that read the body first would
  // leave both sides waiting.
  EXPECT_NE(client.ReadUntil("100 Continue\r\n\r\n").find("HTTP/1.1 100 Continue"),
            std::string::npos);
  client.Send("hi");
  EXPECT_NE(client.ReadToEnd().find("got:hi"), std::string::npos);
}

TEST(HTTPServerTest, NeverAnswerHoldsTheConnectionUntilTheServerStops) {
  // Declared before the server, so it outlives the threads that run the handler.
  std::promise<void> handled;
  auto server = HTTPServer::Start([&](const HTTPRequest&) {
    handled.set_value();
    return HTTPResponse{.never_answer = true};
  });
  ASSERT_TRUE(server) << server.error().Text();
  RawClient client((*server)->Port());
  ASSERT_TRUE(client.Connected());
  client.Send("GET / HTTP/1.1\r\n\r\n");
  // Stopping only after the handler has run makes sure that the request was taken up first.
  ASSERT_EQ(handled.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  server->reset();  // must not hang on the held connection
  EXPECT_EQ(client.ReadToEnd(), "");
}

}  // namespace
}  // namespace velmora::fakes
