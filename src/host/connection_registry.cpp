#include "host/connection_registry.h"

#include <system_error>
#include <utility>

#include "transport/borrowed_connection.h"

namespace velmora::host {

struct ConnectionRegistry::Entry {
  std::unique_ptr<transport::Connection> raw;
  std::jthread task;  // empty when the caller's own thread serves the connection
};

ConnectionRegistry::ConnectionRegistry() = default;

ConnectionRegistry::~ConnectionRegistry() {
  CloseAll();
  JoinAll();
}

std::unique_ptr<transport::Connection> ConnectionRegistry::Register(
    std::unique_ptr<transport::Connection> raw, std::uint64_t& id) {
  auto entry = std::make_unique<Entry>();
  auto stand_in = std::make_unique<transport::BorrowedConnection>(*raw);
  entry->raw = std::move(raw);
  id = next_id_++;
  live_.emplace(id, std::move(entry));
  return stand_in;
}

void ConnectionRegistry::StartTask(std::unique_ptr<transport::Connection> connection,
                                   ServeFunction serve) {
  std::unique_lock lock(mutex_);
  ReapFinished(lock);
  if (closing_) {
    connection->Close();
    return;
  }
  std::uint64_t id = 0;
  auto stand_in = Register(std::move(connection), id);
  std::unique_ptr<Entry> unserved;
  try {
    // The task cannot release its entry before this assignment: that needs the lock.
    live_.at(id)->task = std::jthread(
        [this, id, serve = std::move(serve), stand_in = std::move(stand_in)]() mutable {
          serve(std::move(stand_in));
          Release(id);
        });
  } catch (const std::system_error&) {
    // No thread to be had: dropping the entry closes the connection, and the client can try
    // again.
    unserved = std::move(live_.extract(id).mapped());
  }
  // Destroyed outside the lock, like every connection: destroying one may wait for its peer.
  lock.unlock();
  unserved.reset();
}

void ConnectionRegistry::Serve(std::unique_ptr<transport::Connection> connection,
                               ServeFunction serve) {
  std::uint64_t id = 0;
  std::unique_ptr<transport::Connection> stand_in;
  {
    std::lock_guard lock(mutex_);
    if (closing_) {
      connection->Close();
      return;
    }
    stand_in = Register(std::move(connection), id);
  }
  serve(std::move(stand_in));
  Release(id);
}

void ConnectionRegistry::Release(std::uint64_t id) {
  std::unique_ptr<transport::Connection> raw;
  {
    std::lock_guard lock(mutex_);
    raw = std::move(live_.at(id)->raw);
  }
  // Closed by its destructor outside the lock: closing may wait for a peer.
  raw.reset();
  std::lock_guard lock(mutex_);
  auto node = live_.extract(id);
  finished_.push_back(std::move(node.mapped()));
  all_released_.notify_all();
}

void ConnectionRegistry::ReapFinished(std::unique_lock<std::mutex>& lock) {
  std::vector<std::unique_ptr<Entry>> done = std::exchange(finished_, {});
  if (done.empty()) return;
  lock.unlock();
  done.clear();  // joins each task, which has only its return left
  lock.lock();
}

void ConnectionRegistry::CloseAll() {
  std::lock_guard lock(mutex_);
  closing_ = true;
  for (auto& [id, entry] : live_) {
    if (entry->raw) entry->raw->Close();
  }
}

void ConnectionRegistry::JoinAll() {
  std::unique_lock lock(mutex_);
  all_released_.wait(lock, [this] { return live_.empty(); });
  ReapFinished(lock);
}

}  // namespace velmora::host
