// The stages of one connection and the time limit of each, on every transport:
//
//   waiting for the first byte   (direct TCP and data channels: the handshake limit; a relay
//                                 connection waits for its client without limit)
//   TLS handshake                the handshake limit, from the peer's first byte
//   hello                        the hello limit for the whole hello (and the busy reply),
//                                from the end of the handshake, however it trickles in
//   admitted session             the idle limit on any one read or write that waits
//   goodbye                      a few seconds for the close to reach the peer
//
// Only one session runs at a time, so a peer that stalls in any stage before its session would
// otherwise keep others out (or, before TLS, hold a thread and descriptors). The limits are
// kept by the process's StageWatchdog, which closes the connection when one passes.
#pragma once

#include <memory>

#include "session/stage_watchdog.h"
#include "transport/connection.h"

namespace velmora::session {

struct SessionLimits;

// How the connection's peer begins.
enum class Arrival {
  // Accepted on the host's own port, or a data channel its client has just opened: the client
  // starts its handshake at once.
  client_speaks_first,
  // A relay connection: it waits, silent, until a client comes through the relay.
  waits_for_client,
};

class ConnectionStages {
 public:
  // Watches `raw`, which must outlive this object, from now on.
  ConnectionStages(StageWatchdog& watchdog, transport::Connection& raw,
                   const SessionLimits& limits, Arrival arrival);
  ~ConnectionStages();
  ConnectionStages(const ConnectionStages&) = delete;
  ConnectionStages& operator=(const ConnectionStages&) = delete;

  // `raw` as the layers above must use it: every read and write goes by the stages (the first
  // byte starts the handshake's limit; an admitted session counts how long each one waits),
  // and once a limit has passed, a failure reads as ErrorKind::timeout, also where the
  // transport reports its close as the end of the stream. Closing it closes `raw`. It must not
  // outlive this object.
  std::unique_ptr<transport::Connection> Watched();

  // The handshake has ended: the whole hello must arrive within its limit from now.
  void HandshakeDone();
  // The client has been admitted: from now on a read or write that waits longer than the idle
  // limit ends the session.
  void Admitted();
  // The session is over: the close may take a few seconds to tell the peer.
  void Closing();

 private:
  class WatchedConnection;
  void SawFirstByte();

  const SessionLimits& limits_;
  StageWatchdog::Watch watch_;
  transport::Connection& raw_;
  bool awaiting_first_byte_ = true;  // touched only by the task that reads
};

}  // namespace velmora::session
