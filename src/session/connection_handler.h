// The one path from a raw connection of any transport (direct TCP, relay, data channel) to a
// session: the server side of TLS with the host's identity, then the session, each stage within
// its limit (connection_stages.h).
#pragma once

#include <functional>
#include <memory>

#include "session/connection_stages.h"
#include "session/session.h"
#include "transport/connection.h"
#include "transport/tls.h"

namespace velmora::session {

// Cheap to copy; every copy shares the identity and refers to the host's session services, which
// outlive every connection (the host joins every connection's task before it lets them go).
class ConnectionHandler {
 public:
  ConnectionHandler(transport::TLSIdentity identity, SessionServices& services);

  // Runs the handshake and the session; returns when the session has ended. The connection is
  // always closed on return. A failed handshake ends it without a word. `arrival` says whether
  // its first byte is timed (see Arrival). `handshake_ended`, when given, is called once the
  // handshake is over, either way (or the connection has gone before it).
  void Serve(std::unique_ptr<transport::Connection> raw, Arrival arrival,
             std::move_only_function<void()> handshake_ended = {}) const;

  // A relay connection, which waits silent for its client.
  void operator()(std::unique_ptr<transport::Connection> raw) const {
    Serve(std::move(raw), Arrival::waits_for_client);
  }

 private:
  transport::TLSIdentity identity_;
  SessionServices* services_;
};

}  // namespace velmora::session
