// What every peer connection of the host is made with: the ICE servers, which come from the
// host's settings, and the ICE timers.
#pragma once

#include <chrono>
#include <string>

namespace velmora::webrtcconn {

// host:port texts and TURN credentials, copied from the configuration.
struct ICEServerSettings {
  std::string public_stun_server;    // the first STUN server, without scheme
  std::string relay_server_address;  // STUN and TURN (UDP and TCP) on the same address
  std::string turn_username;
  std::string turn_password;
};

// Silence on the selected pair for 20 s makes the connection disconnected and after 40 s in
// all it has failed. The stack counts its failed timer from the disconnected moment, so it is
// given the remaining 20 s.
struct ICETimeouts {
  std::chrono::milliseconds disconnected{std::chrono::seconds(20)};
  std::chrono::milliseconds failed_after_disconnected{std::chrono::seconds(20)};
  std::chrono::milliseconds keepalive{std::chrono::seconds(2)};
};

}  // namespace velmora::webrtcconn
