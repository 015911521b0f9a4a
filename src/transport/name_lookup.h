// Name lookup that keeps to a deadline and stops when asked. The system resolver may wait far
// longer than a dial may take (a dead name server is retried for half a minute and more), and a
// host that is ending must not wait for it.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "transport/connection.h"

namespace velmora::transport {

// One socket address, IPv4 or IPv6.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  int Family() const { return storage.ss_family; }
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// The IPv4 and IPv6 addresses of `name` with `port`, in the order the system prefers. Fails with
// ErrorKind::timeout at `until` and with ErrorKind::cancelled when `stop` fires; an abandoned
// lookup finishes in the resolver's own thread and frees what it used there.
Result<std::vector<SocketAddress>> LookUpName(const std::string& name, std::uint16_t port,
                                              Clock::time_point until,
                                              const std::stop_token& stop = {});

}  // namespace velmora::transport
