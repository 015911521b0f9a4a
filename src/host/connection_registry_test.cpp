#include "host/connection_registry.h"

#include <gtest/gtest.h>

#include <array>
#include <future>
#include <thread>

#include "transport/socket_connection.h"

namespace velmora::host {
namespace {

using transport::Connection;

// A task that waits on its connection, as a session waits for its client, and reports how the
// wait ended.
struct BlockedReader {
  std::promise<void> reading;
  std::promise<bool> ended_by_error;

  ServeFunction Serve() {
    return [this](std::unique_ptr<Connection> connection) {
      reading.set_value();
      std::array<std::byte, 16> buf{};
      ended_by_error.set_value(!connection->Read(buf).has_value());
    };
  }
};

// The far ends stay open, so only closing the host's end can wake a task.
TEST(ConnectionRegistry, CloseAllWakesEveryTaskAndJoinAllWaitsForThem) {
  ConnectionRegistry registry;
  auto own_thread = transport::MakeSocketPair();
  auto caller_thread = transport::MakeSocketPair();
  ASSERT_TRUE(own_thread && caller_thread);

  BlockedReader on_task, on_caller;
  registry.StartTask(std::move(own_thread->first), on_task.Serve());
  std::jthread relay([&] { registry.Serve(std::move(caller_thread->first), on_caller.Serve()); });
  on_task.reading.get_future().wait();
  on_caller.reading.get_future().wait();

  registry.CloseAll();
  EXPECT_TRUE(on_task.ended_by_error.get_future().get());
  EXPECT_TRUE(on_caller.ended_by_error.get_future().get());
  relay.join();
  registry.JoinAll();
}

TEST(ConnectionRegistry, AConnectionHandedInAfterCloseAllIsClosedAndNotServed) {
  ConnectionRegistry registry;
  registry.CloseAll();
  bool served = false;
  const ServeFunction serve = [&](std::unique_ptr<Connection>) { served = true; };
  for (bool own_thread : {true, false}) {
    auto pair = transport::MakeSocketPair();
    ASSERT_TRUE(pair);
    if (own_thread) {
      registry.StartTask(std::move(pair->first), serve);
    } else {
      registry.Serve(std::move(pair->first), serve);
    }
    std::array<std::byte, 16> buf{};
    pair->second->SetDeadline(transport::Clock::now() + std::chrono::seconds(30));
    const auto read = pair->second->Read(buf);
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(read.error().Is(ErrorKind::end_of_stream)) << read.error().Text();
  }
  registry.JoinAll();
  EXPECT_FALSE(served);
}

// Each task's connection is closed when the task ends, not only at the host's stop: a client
// sees the end of its session at once.
TEST(ConnectionRegistry, AConnectionIsClosedWhenItsTaskEnds) {
  ConnectionRegistry registry;
  auto pair = transport::MakeSocketPair();
  ASSERT_TRUE(pair);
  registry.StartTask(std::move(pair->first), [](std::unique_ptr<Connection>) {});
  std::array<std::byte, 16> buf{};
  pair->second->SetDeadline(transport::Clock::now() + std::chrono::seconds(30));
  const auto read = pair->second->Read(buf);
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().Is(ErrorKind::end_of_stream)) << read.error().Text();
}

}  // namespace
}  // namespace velmora::host
