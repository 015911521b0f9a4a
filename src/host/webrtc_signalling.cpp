/*
 * Packs the host's settings and callbacks into the listener's options and hands the new listener
 * to the caller, who owns it. Settings that may change are passed as functions that ask `config`
 * at each call, the ICE servers as values taken once from `at_start`.
 */
#include "host/webrtc_signalling.h"

#include <utility>

namespace velmora::host {

std::unique_ptr<webrtcconn::SignallingListener> StartWebRTCSignalling(
    const config::HostConfig& at_start, config::SharedConfig& config,
    cvserver::Client& coordination,
    std::function<void(std::unique_ptr<transport::Connection>)> serve, std::stop_token stop) {
  // The two getters hold a reference to `config`, so it must outlive every call the listener makes
  // to them.
  webrtcconn::SignallingOptions options{
      .server_url = [&config] { return config.Snapshot().server_url; },
      .sync_keys = [&config] { return config.AllSyncKeys(); },
      // The offer's sync key is not needed: the session finds the folder from the hello.
      .handle_connection = [serve = std::move(serve)](
                               std::unique_ptr<transport::Connection> connection,
                               const std::string&) { serve(std::move(connection)); },
      .servers =
          {
              .public_stun_server = at_start.public_stun_server,
              .relay_server_address = at_start.relay_server_address,
              .turn_username = at_start.turn_username,
              .turn_password = at_start.turn_password,
          },
      .ice = {},
      .timings = {},
  };
  return std::make_unique<webrtcconn::SignallingListener>(coordination, std::move(options),
                                                          std::move(stop));
}

}  // namespace velmora::host
