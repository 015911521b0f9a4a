// The second half of a session, after a successful admission: manifest, plan, files, summary,
// and the record of a completed sync (last-sync time, banner, folder list, console line).
#pragma once

#include <string>
#include <string_view>

#include "session/attempt_record.h"
#include "session/session.h"
#include "session/session_admission.h"
#include "transport/connection.h"

namespace velmora::session {

inline constexpr std::string_view kRelayLabel = "Coturn Cloud Relay";
inline constexpr std::string_view kDirectLabel = "Direct Connection";

// The refusal of a session while velmora-folders restores versions into the same folder.
inline constexpr std::string_view kFolderInUseText =
    "the target folder is in use on the host (a restore of kept versions); try again when it has "
    "finished";

// kRelayLabel when `remote_address` contains the IPv4 address of `relay_server_address`
// (host:port), else kDirectLabel.
std::string_view ConnectionLabel(std::string_view remote_address,
                                 std::string_view relay_server_address);

// "Relay" or "Direct", as ConnectionLabel decides: the short form the progress and the history
// give.
std::string_view TransportName(std::string_view remote_address,
                               std::string_view relay_server_address);

// Runs the transfer on an admitted connection, with its progress in the host status while it
// runs, and what it did in `attempt`. A session that ends early sends nothing more, records no
// sync, and leaves the banner at its syncing text. Never closes the connection.
void RunTransfer(transport::Connection& connection, SessionServices& services,
                 Admission& admission, AttemptRecord& attempt);

}  // namespace velmora::session
