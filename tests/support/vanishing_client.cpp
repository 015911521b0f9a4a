#include "support/vanishing_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <memory>

#include "base/fd_io.h"
#include "transport/socket_connection.h"

namespace velmora::testing {

Result<VanishingClient> VanishingClient::Connect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return FailErrno();
  auto connection = std::make_unique<transport::SocketConnection>(fd);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return FailErrno();
  }
  auto client = TestClient::Over(std::move(connection));
  if (!client) return Fail(client.error());
  return VanishingClient(std::move(*client), fd);
}

void VanishingClient::Reset() {
  // With a zero linger time, a disconnect aborts the connection with a reset; the TLS layer's
  // later close_notify then has no connection to go out on.
  const linger abort{.l_onoff = 1, .l_linger = 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  sockaddr unspecified{};
  unspecified.sa_family = AF_UNSPEC;
  ::connect(fd_, &unspecified, sizeof unspecified);
}

Result<void> VanishingClient::EndInsideRecord() {
  // Application data, TLS 1.2 on the wire, 512 bytes announced; 16 of them follow.
  std::array<std::byte, 5 + 16> record{std::byte{0x17}, std::byte{0x03}, std::byte{0x03},
                                       std::byte{0x02}, std::byte{0x00}};
  if (auto sent = WriteAll(fd_, record); !sent) return sent;
  if (::shutdown(fd_, SHUT_WR) != 0) return FailErrno();
  return {};
}

}  // namespace velmora::testing
