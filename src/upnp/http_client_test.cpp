#include "upnp/http_client.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <stop_token>

#include "fakes/http_server.h"

namespace velmora::upnp {
namespace {

// A host that is ending must not wait out the request limit of a router that does not answer.
TEST(HTTPClient, ARequestUnderWayIsAbandonedWhenTheStopComes) {
  std::promise<void> arrived;
  auto router = fakes::HTTPServer::Start([&](const fakes::HTTPRequest&) {
    arrived.set_value();
    return fakes::HTTPResponse{.never_answer = true};
  });
  ASSERT_TRUE(router) << router.error().Text();
  std::stop_source stop;
  const HTTPClient client(std::chrono::minutes(10), stop.get_token());
  auto answer = std::async(std::launch::async, [&] {
    return client.Get(fmt::format("http://127.0.0.1:{}/rootDesc.xml", (*router)->Port()));
  });
  arrived.get_future().wait();
  stop.request_stop();
  const auto failed = answer.get();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Is(ErrorKind::cancelled)) << failed.error().Text();
}

}  // namespace
}  // namespace velmora::upnp
