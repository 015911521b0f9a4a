// One sync session on a TLS connection, and what all sessions of the process share.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "config/host_config.h"
#include "history/history_writer.h"
#include "session/connection_stages.h"
#include "session/session_slots.h"
#include "session/stage_watchdog.h"
#include "status/status.h"
#include "transport/connection.h"

namespace velmora::session {

inline constexpr std::string_view kBusyText = "Host is busy: another sync session is in progress";

// The program's version as status texts show it.
inline constexpr std::string_view kVersionText = VELMORA_VERSION_TEXT;

// The largest hello frame (length field) the host reads. A hello is a few hundred bytes, and
// until it has been answered the peer has proved nothing: the 64 MiB that a manifest may take
// would let any peer that completes a handshake make the host read and hold that much.
inline constexpr std::uint32_t kMaxHelloFrameLength = 64 * 1024;

// How long a connection may keep the host waiting. Sessions run in a few slots (one unless
// max_sessions says more), so a peer that falls silent would otherwise lock every other client
// out until the transport noticed.
// ConnectionStages applies them, on every transport.
struct SessionLimits {
  // A TLS handshake is a few small messages in one or two round trips; even a congested mobile
  // link or a relay finishes it in seconds. Bounds the whole handshake from the peer's first
  // byte (and, on the host's own port, the wait for that byte).
  std::chrono::milliseconds handshake{std::chrono::seconds(30)};
  // A client sends its hello right after the handshake, so a hello that is not complete by then
  // comes from a stalled or hostile peer; it holds its session slot only this long, counted
  // from the end of the handshake however it trickles in.
  std::chrono::milliseconds hello{std::chrono::seconds(30)};
  // Once admitted, the client may walk its folder or hash a large file between two frames. A
  // limit that cut off such a client would make a large folder impossible to sync, so this one
  // is generous: it only has to end sessions whose peer has vanished.
  std::chrono::milliseconds idle{std::chrono::minutes(10)};
};

// What every session shares with the rest of the running host; one for the whole process. The
// configuration and the status belong to the host, which ends every session before them.
struct SessionServices {
  config::SharedConfig* config = nullptr;
  SessionLimits limits;
  // The running sessions' slots and their folders; only ever tried, never waited for.
  SessionSlots slots;
  // The name sent to admitted clients; empty means "leave it out".
  std::function<std::string()> computer_name;
  // The banner, the manager window's folder list and the running sessions' progress; headless
  // until a window attaches.
  status::HostStatus* status = nullptr;
  // Where every attempt that reached the hello is recorded; none: nothing is recorded.
  history::HistoryWriter* history = nullptr;
  // host:port of the STUN/TURN relay server, from the configuration. Sessions whose remote
  // address contains its IPv4 address (every WebRTC session among them) are labelled as relayed.
  std::string relay_server_address{config::kDefaultRelayServerAddress};
  // Where the line of each completed sync goes.
  std::FILE* console = stdout;
  // Keeps every connection's stage limits, whatever its transport.
  StageWatchdog watchdog;
};

// Runs one session on a TLS connection: the busy reply when max_sessions sessions run, or once
// the hello has named a folder that another session (or its cleanup) is using; else the
// admission and then the transfer. Always closes the connection before it returns. `stages`
// (those of the connection under TLS) learn when the client has been admitted and when the
// session closes.
void handleSession(std::unique_ptr<transport::Connection> connection, SessionServices& services,
                   ConnectionStages& stages);

}  // namespace velmora::session
