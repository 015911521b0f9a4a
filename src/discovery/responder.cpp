#include "discovery/responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "discovery/discovery_message.h"

namespace velmora::discovery {
namespace {

// Datagrams are read into this many bytes; the request is far shorter.
constexpr std::size_t kReceiveBufferSize = 1024;

std::unexpected<Error> bindFailure(std::int64_t port, Error cause) {
  return failWrap(std::move(cause), "failed to bind UDP discovery port {}", port);
}

}  // namespace

Result<std::unique_ptr<Responder>> StartResponder(std::int64_t discovery_port,
                                                  std::string host_name, std::int64_t listen_port,
                                                  std::stop_token stop) {
  if (discovery_port <= 0) return nullptr;
  if (discovery_port > 65535) return bindFailure(discovery_port, Error("port out of range"));

  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return bindFailure(discovery_port, Error::fromErrno(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<std::uint16_t>(discovery_port));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    ::close(fd);
    return bindFailure(discovery_port, Error::fromErrno(err));
  }
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC);
  if (wake_fd < 0) {
    const int err = errno;
    ::close(fd);
    return failWrap(Error::fromErrno(err), "failed to start the discovery responder");
  }

  std::unique_ptr<Responder> responder(
      new Responder(fd, wake_fd, offerReply(host_name, listen_port)));
  Responder* self = responder.get();
  // Runs at once when the signal has already been given.
  responder->on_stop_.emplace(std::move(stop), [self] { self->end(); });
  return responder;
}

Responder::Responder(int socket_fd, int wake_fd, std::string reply)
    : socket_fd_(socket_fd), wake_fd_(wake_fd), reply_(std::move(reply)) {
  task_ = std::jthread([this] { serve(); });
}

Responder::~Responder() {
  // After this the stop callback neither runs nor is still running on another thread.
  on_stop_.reset();
  end();
  ::close(wake_fd_);
}

void Responder::end() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
  if (task_.joinable()) task_.join();
}

void Responder::serve() {
  char buffer[kReceiveBufferSize];
  for (;;) {
    // The wake descriptor stands in for closing the socket under a blocked receive, which
    // Linux would not interrupt and which could race with the descriptor's reuse.
    pollfd fds[] = {{.fd = socket_fd_, .events = POLLIN, .revents = 0},
                    {.fd = wake_fd_, .events = POLLIN, .revents = 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    if (fds[0].revents == 0) continue;

    sockaddr_in sender{};
    socklen_t sender_len = sizeof sender;
    const ssize_t n = ::recvfrom(socket_fd_, buffer, sizeof buffer, 0,
                                 reinterpret_cast<sockaddr*>(&sender), &sender_len);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (!isDiscoveryRequest(std::string_view(buffer, static_cast<std::size_t>(n)))) continue;
    // A reply that cannot be sent is simply not sent; the next request gets its own.
    ::sendto(socket_fd_, reply_.data(), reply_.size(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&sender), sender_len);
  }
  ::close(socket_fd_);
}

}  // namespace velmora::discovery
