// Joining a TCP relay server as the host side of one sync folder, so that a client that cannot
// reach the host's own port can still run a session through the relay.
//
// After a join the connection is an ordinary Connection: the client's session stream (its TLS
// handshake first) arrives on it, and what the host writes reaches that client.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "transport/connection.h"

namespace velmora::transport {

inline constexpr std::string_view kRelayJoinWord = "VELMOR_RELAY_JOIN";
inline constexpr std::string_view kRelayHostRole = "host";

// A relay answers with a short status line; one that sends this much without a line feed is not
// a relay we understand, and reading on would only grow memory until the reply limit.
inline constexpr std::size_t kMaxRelayReplyLine = 4096;

struct RelayTimings {
  // Limit on the TCP connect, and separately on the whole reply line once the join is written.
  std::chrono::milliseconds join_limit{std::chrono::seconds(15)};
  // Pause before the next join after a failed one, so an unreachable or refusing relay is not
  // hammered.
  std::chrono::milliseconds retry_pause{std::chrono::seconds(5)};
};

// "VELMOR_RELAY_JOIN <role> <sync key> <password>\n", every field as it stands: the relay splits
// the line itself, so a password with spaces makes more than four fields.
std::string RelayJoinLine(std::string_view role, std::string_view sync_key,
                          std::string_view password);

// Reads the relay's reply line, up to and including its line feed and not one byte further, and
// accepts it when the trimmed line begins with "OK". Errors: "relay handshake response error: %w"
// (no complete line), "relay rejected connection: %s" (the trimmed reply).
Result<void> ReadRelayAcceptance(Reader& reader);

// Connects to `address` ("host:port"), writes the join line and reads the relay's reply line,
// each within `limit`. Returns the connection positioned right after the reply's line feed, with
// no time limit left on it, when the trimmed reply begins with "OK". Errors (every opened
// connection is closed first):
//   "relay dial error: {cause}", "failed to send relay handshake: {cause}",
//   "relay handshake response error: {cause}", "relay rejected connection: {reply}" (the trimmed
//   reply).
// The join line carries the password in clear text: that is what relays speak.
Result<std::unique_ptr<Connection>> dialRelay(std::stop_token cancel, std::string_view address,
                                              std::string_view role, std::string_view sync_key,
                                              std::chrono::milliseconds limit,
                                              std::string_view password);

using RelayConnectionHandler = std::function<void(std::unique_ptr<Connection>)>;

// Keeps one joined connection for the folder until `cancel` fires: joins as the host, hands the
// connection to `handler` and waits for it to return, then joins again at once. A failed join is
// dropped silently and retried after the pause. Returns once cancellation is seen.
void ConnectHostToRelay(std::stop_token cancel, std::string address, std::string sync_key,
                        std::string password, const RelayConnectionHandler& handler,
                        const RelayTimings& timings = {});

}  // namespace velmora::transport
