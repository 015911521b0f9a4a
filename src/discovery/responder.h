// The LAN discovery responder: answers "VELMOR_DISCOVER" datagrams on the discovery port with
// the host's name and TCP listen port, so clients on the same network find the host without
// the coordination server.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/unique_fd.h"
#include "base/waker.h"

namespace velmora::discovery {

class Responder {
 public:
  // Ends the responder if the stop signal has not already, and waits for it.
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

 private:
  friend Result<std::unique_ptr<Responder>> StartResponder(std::int64_t, std::string, std::int64_t,
                                                           std::stop_token);
  Responder(UniqueFd socket, Waker wake, std::string reply);

  void Serve();
  // Wakes the task, waits until it has ended and closed its socket.
  void end();

  UniqueFd socket_;  // closed by the task as it ends, so the port is free once end() returns
  const Waker wake_;
  const std::string reply_;
  std::jthread task_;
  std::optional<std::stop_callback<std::function<void()>>> on_stop_;
};

// Binds an IPv4 UDP socket to 0.0.0.0:`discovery_port` and answers discovery requests there
// until `stop` fires; once `stop.request_stop()` has returned, the socket is closed and the port
// free again. The name and the listen port are copied into the reply once; an empty name is
// replaced by kFallbackHostName.
//
// A `discovery_port` of 0 or below means discovery is switched off: no socket, no task, and a
// null responder. A port that cannot be bound (taken, out of range) gives the error
// "failed to bind UDP discovery port {port}: {cause}" and starts nothing; the host runs on without
// discovery.
Result<std::unique_ptr<Responder>> StartResponder(std::int64_t discovery_port,
                                                  std::string host_name, std::int64_t listen_port,
                                                  std::stop_token stop);

}  // namespace velmora::discovery
