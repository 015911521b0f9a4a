// Start-up of the WebRTC signalling listener with the host's settings.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>

#include "config/host_config.h"
#include "cvserver/client.h"
#include "transport/connection.h"
#include "webrtcconn/signalling_listener.h"

namespace velmora::host {

// The ICE servers are those of `at_start`; the server URL and the sync keys are read afresh from
// `config` before every request. Each data-channel connection goes to `serve`, on its offer's task.
std::unique_ptr<webrtcconn::SignallingListener> StartWebRTCSignalling(
    const config::HostConfig& at_start, config::SharedConfig& config,
    cvserver::Client& coordination,
    std::function<void(std::unique_ptr<transport::Connection>)> serve, std::stop_token stop);

}  // namespace velmora::host
