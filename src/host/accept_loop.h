// The loop that hands every accepted TCP connection on at once; the receiver starts a task of its
// own for it, so that a slow handshake never holds up the next client.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>

#include "base/error.h"
#include "transport/connection.h"

namespace velmora::host {

using AcceptFunction = std::function<Result<std::unique_ptr<transport::Connection>>()>;
using ConnectionFunction = std::function<void(std::unique_ptr<transport::Connection>)>;

// Accepts until an accept fails after the stop signal was given, or because the listener was
// closed. `handle` must return at once (it starts the connection's task). Other accept failures
// (too many open files, say) are retried after a short pause.
void RunAcceptLoop(const AcceptFunction& accept, std::stop_token stop,
                   const ConnectionFunction& handle);

}  // namespace velmora::host
