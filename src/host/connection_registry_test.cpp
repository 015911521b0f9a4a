#include "host/connection_registry.h"

#include <gtest/gtest.h>
#include <pthread.h>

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
  const auto serve = [&](std::unique_ptr<Connection>) { served = true; };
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

// While it lives, every thread started asks for a stack larger than any address space, so its
// start fails as it does when the process has run out of threads.
class NoNewThreads {
 public:
  NoNewThreads() {
    pthread_getattr_default_np(&saved_);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, std::size_t{1} << 50);
    pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
  }
  ~NoNewThreads() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }
  NoNewThreads(const NoNewThreads&) = delete;
  NoNewThreads& operator=(const NoNewThreads&) = delete;

 private:
  pthread_attr_t saved_{};
};

// A connection whose destruction waits, up to a safety net, for another thread to get through
// the registry, and notes whether it did: only a registry that lets its lock go before it
// destroys a connection lets that thread through.
class WaitsForRegistryOnDestruction final : public Connection {
 public:
  WaitsForRegistryOnDestruction(std::promise<void>& destroying, std::future<void> got_through,
                                bool& saw_registry_free)
      : destroying_(destroying),
        got_through_(std::move(got_through)),
        saw_registry_free_(saw_registry_free) {}
  ~WaitsForRegistryOnDestruction() override {
    destroying_.set_value();
    saw_registry_free_ =
        got_through_.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  }
  Result<std::size_t> Read(std::span<std::byte>) override { return 0; }
  Result<void> Write(std::span<const std::byte>) override { return {}; }
  void Close() override {}
  std::string LocalAddress() const override { return {}; }
  std::string RemoteAddress() const override { return {}; }
  void SetIdleTimeout(std::chrono::milliseconds) override {}
  void SetDeadline(std::optional<transport::Clock::time_point>) override {}

 private:
  std::promise<void>& destroying_;
  std::future<void> got_through_;
  bool& saw_registry_free_;
};

// With no thread to be had the connection is dropped; its destruction (which may wait for a
// peer) must not keep the registry, and with it every new connection and the stop, waiting.
TEST(ConnectionRegistry, AConnectionThatGetsNoThreadIsDestroyedOutsideTheLock) {
  ConnectionRegistry registry;
  std::promise<void> destroying;
  std::promise<void> got_through;
  std::jthread other([&] {
    destroying.get_future().wait();
    registry.CloseAll();
    got_through.set_value();
  });
  bool saw_registry_free = false;
  bool served = false;
  {
    const NoNewThreads no_threads;
    registry.StartTask(std::make_unique<WaitsForRegistryOnDestruction>(
                           destroying, got_through.get_future(), saw_registry_free),
                       [&](std::unique_ptr<Connection>) { served = true; });
  }
  other.join();
  registry.JoinAll();
  EXPECT_TRUE(saw_registry_free);
  EXPECT_FALSE(served);
}

}  // namespace
}  // namespace velmora::host
