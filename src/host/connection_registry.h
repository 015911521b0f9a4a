// The live connections of the host and the tasks that serve them, so that stopping the host can
// close every connection (which unblocks whatever task is waiting on it) and join every task.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "transport/connection.h"

namespace velmora::host {

// Move-only, so that it can carry what the connection holds until it is served (its place among
// its address's handshakes, say) and give it back when it goes unserved.
using ServeFunction = std::move_only_function<void(std::unique_ptr<transport::Connection>)>;

class ConnectionRegistry {
 public:
  ConnectionRegistry();
  // Closes and joins whatever is still live.
  ~ConnectionRegistry();
  ConnectionRegistry(const ConnectionRegistry&) = delete;
  ConnectionRegistry& operator=(const ConnectionRegistry&) = delete;

  // Runs `serve` on the connection on a thread of its own and returns at once. After
  // CloseAll(), or when no thread can be had, the connection is closed instead.
  void StartTask(std::unique_ptr<transport::Connection> connection, ServeFunction serve);

  // Runs `serve` on the connection on the caller's thread (a relay task serves its own
  // connection) and returns when it has. After CloseAll() the connection is closed instead.
  void Serve(std::unique_ptr<transport::Connection> connection, ServeFunction serve);

  // Closes every live connection and every one handed in later, so every task ends soon.
  void CloseAll();
  // Waits until every task started here has ended. Call after CloseAll() and once nothing hands
  // in connections any more.
  void JoinAll();

 private:
  struct Entry;
  // The registry keeps each connection alive until its task has ended, so CloseAll() never
  // touches one that is being destroyed; `serve` gets a stand-in that closes it.
  std::unique_ptr<transport::Connection> Register(std::unique_ptr<transport::Connection> raw,
                                                  std::uint64_t& id);
  void Release(std::uint64_t id);
  // Joins the tasks that have ended; they have nothing left to do but return.
  void ReapFinished(std::unique_lock<std::mutex>& lock);

  // Never held while a connection is served or destroyed: either may wait for a peer, and the
  // accept loop, the relay tasks and the stop all go through this lock.
  std::mutex mutex_;
  bool closing_ = false;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::unique_ptr<Entry>> live_;
  std::vector<std::unique_ptr<Entry>> finished_;
  std::condition_variable all_released_;
};

}  // namespace velmora::host
