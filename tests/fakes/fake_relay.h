// A TCP relay server for tests: hosts join it once per folder and wait; a test client joining
// for the same sync key is paired with a waiting host, and from then on the relay passes bytes
// both ways untouched.
//
// Joins are one line, "VELMOR_RELAY_JOIN <role> <sync key> <password>\n". Host joins get the
// scripted answers; client joins get "OK\n" once paired. Everything listens on 127.0.0.1.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "transport/connection.h"
#include "transport/tcp.h"

namespace velmora::fakes {

// How the relay answers one host join.
struct RelayAnswer {
  // Written in one piece, so any bytes after the line feed share the reply's segment.
  std::string bytes = "OK\n";
  // Say nothing and hold the connection open until the host gives up (time-out tests).
  bool silent = false;
};

class FakeRelay {
 public:
  // Listens on `host` ("127.0.0.1", or "[::1]" for IPv6) at a port the system picks.
  static Result<std::unique_ptr<FakeRelay>> Start(std::string_view host = "127.0.0.1");
  // Closes the listener and every connection, and joins every thread.
  ~FakeRelay();
  FakeRelay(const FakeRelay&) = delete;
  FakeRelay& operator=(const FakeRelay&) = delete;

  std::uint16_t Port() const { return listener_.Port(); }
  // "<host>:<port>".
  std::string Address() const;

  // Answers for host joins, used in turn; the last one repeats. A host whose answer begins with
  // "OK" waits for a client; any other answer closes its connection after the bytes.
  void SetHostAnswers(std::vector<RelayAnswer> answers);

  // Every join line so far without its line feed, host and client joins alike, in arrival order.
  std::vector<std::string> JoinLines() const;
  // Waits until at least `count` join lines have arrived; false when `limit` passes first.
  bool WaitForJoins(std::size_t count,
                    std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

  // Joins as a client for `sync_key` and returns the connection right after the relay's "OK",
  // paired with the host that joined for that key most recently. Fails when no host is waiting
  // for the key within `limit`.
  Result<std::unique_ptr<transport::Connection>> JoinAsClient(
      std::string_view sync_key, std::string_view password,
      std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  using SharedConnection = std::shared_ptr<transport::Connection>;

  FakeRelay(transport::TCPListener listener, std::string_view host);
  void AcceptLoop();
  void Serve(SharedConnection connection);
  void ServeHost(const SharedConnection& connection, const std::string& sync_key);
  void ServeClient(const SharedConnection& connection, const std::string& sync_key);
  RelayAnswer NextAnswer();
  void Spawn(SharedConnection connection);

  transport::TCPListener listener_;
  std::string host_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<RelayAnswer> answers_{RelayAnswer{}};
  std::size_t next_answer_ = 0;
  std::vector<std::string> join_lines_;
  std::map<std::string, std::vector<SharedConnection>> waiting_hosts_;
  std::vector<SharedConnection> open_;
  std::list<std::jthread> threads_;
  std::jthread accept_thread_;
};

}  // namespace velmora::fakes
