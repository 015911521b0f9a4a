// The one path from a raw connection of any transport (direct TCP, relay, data channel) to a
// session: the server side of TLS with the host's identity, then the session.
#pragma once

#include <memory>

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
  // always closed on return. A failed handshake ends it without a word.
  void operator()(std::unique_ptr<transport::Connection> raw) const;

  // The same for a connection accepted on the host's own port. Such a client starts its
  // handshake at once, so one that sends nothing at all is dropped after the handshake limit
  // instead of keeping a thread and a socket forever. (Relay connections must not get this:
  // they wait, silent, for a client to come through the relay.)
  void HandleAccepted(std::unique_ptr<transport::Connection> raw) const;

 private:
  transport::TLSIdentity identity_;
  SessionServices* services_;
};

}  // namespace velmora::session
