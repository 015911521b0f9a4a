// The first half of a session: the client's hello, its proof, and the destination directory,
// which is opened here once for the whole session.
#pragma once

#include <optional>
#include <string>

#include "config/host_config.h"
#include "session/attempt_record.h"
#include "session/session.h"
#include "syncengine/destination.h"
#include "transport/connection.h"

namespace velmora::session {

// A client that has proved it knows the folder's password, with what the rest of the session
// reports about it.
struct Admission {
  // The folder's claim; released after the destination below is closed (and its lock let go),
  // so that the next session on the folder finds it free.
  SessionSlots::Hold claim;
  config::FolderEntry folder;
  std::string client_name;
  std::string remote_address;
  transport::Clock::time_point started;
  syncengine::Destination destination;
};

// Reads the hello and answers it. Returns the admission after a successful answer, or nothing
// when the client was refused (the refusal has been sent: the busy reply when another session
// or a cleanup is using the folder or a destination inside or around it) or its hello could not
// be read. The
// hello's key and client name, and a refusal, go into `attempt`; never its proof.
std::optional<Admission> AdmitSession(transport::Connection& connection,
                                      SessionServices& services, std::string remote_address,
                                      transport::Clock::time_point started,
                                      AttemptRecord& attempt);

}  // namespace velmora::session
