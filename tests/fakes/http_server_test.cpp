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
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  bool connected() const { return connected_; }

  void send(std::string_view data) {
    ASSERT_EQ(::send(fd_.get(), data.data(), data.size(), 0), ssize_t(data.size()));
  }

  // Reads until `text` has arrived (or the stream ends) and returns everything read.
  std::string readUntil(std::string_view text) {
    char buf[4096];
    while (received_.find(text) == std::string::npos) {
      const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
      if (n <= 0) break;
      received_.append(buf, static_cast<std::size_t>(n));
    }
    return received_;
  }
  std::string readToEnd() { return readUntil(std::string(1, '\0') + "never"); }

 private:
  UniqueFd fd_;
  bool connected_ = false;
  std::string received_;
};

HttpResponse echoBody(const HttpRequest& request) {
  return {.status = 201, .headers = {{"X-Seen", request.method}}, .body = "got:" + request.body};
}

TEST(HttpServerTest, KeepAliveServesSeveralRequestsOnOneConnectionUntilClose) {
  auto server = HttpServer::Start(echoBody);
  ASSERT_TRUE(server) << server.error().text();
  RawClient client((*server)->port());
  ASSERT_TRUE(client.connected());

  client.send("POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nX-Mixed-Case: one\r\n\r\nabc");
  client.send("GET /b?q=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const std::string all = client.readToEnd();

  EXPECT_NE(all.find("HTTP/1.1 201 "), std::string::npos);
  EXPECT_NE(all.find("Content-Length: 7\r\n\r\ngot:abc"), std::string::npos) << all;
  EXPECT_NE(all.find("Connection: close\r\n"), std::string::npos) << all;
  EXPECT_EQ(all.rfind("got:"), all.size() - 4) << "the second reply has an empty body";

  const auto requests = (*server)->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/a");
  EXPECT_EQ(requests[0].body, "abc");
  EXPECT_EQ(requests[0].header("x-mixed-case"), "one");
  EXPECT_EQ(requests[0].header("absent"), "");
  EXPECT_EQ(requests[1].target, "/b?q=1");
  EXPECT_EQ(requests[0].connection, 1u);
  EXPECT_EQ(requests[1].connection, 1u);
  EXPECT_EQ((*server)->acceptedConnections(), 1u);
}

TEST(HttpServerTest, AnswersExpectContinueBeforeReadingTheBody) {
  auto server = HttpServer::Start(echoBody);
  ASSERT_TRUE(server) << server.error().text();
  RawClient client((*server)->port());
  ASSERT_TRUE(client.connected());

  client.send(
      "POST / HTTP/1.1\r\nContent-Length: 2\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n");
  EXPECT_NE(client.readUntil("100 Continue\r\n\r\n").find("HTTP/1.1 100 Continue"),
            std::string::npos);
  client.send("hi");
  EXPECT_NE(client.readToEnd().find("got:hi"), std::string::npos);
}

TEST(HttpServerTest, NeverAnswerHoldsTheConnectionUntilTheServerStops) {
  std::promise<void> handled;
  auto server = HttpServer::Start([&](const HttpRequest&) {
    handled.set_value();
    return HttpResponse{.never_answer = true};
  });
  ASSERT_TRUE(server) << server.error().text();
  RawClient client((*server)->port());
  ASSERT_TRUE(client.connected());
  client.send("GET / HTTP/1.1\r\n\r\n");
  ASSERT_EQ(handled.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  server->reset();  // must not hang on the held connection
  EXPECT_EQ(client.readToEnd(), "");
}

}  // namespace
}  // namespace velmora::fakes
