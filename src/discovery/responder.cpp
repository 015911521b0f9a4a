#include "discovery/responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd_io.h"
#include "discovery/discovery_message.h"

namespace velmora::discovery {
namespace {

// Datagrams are read into this many bytes; the request is far shorter.
constexpr std::size_t kReceiveBufferSize = 1024;

std::unexpected<Error> BindFailure(std::int64_t port, Error cause) {
  return FailWrap(std::move(cause), "failed to bind UDP discovery port {}", port);
}

}  // namespace

Result<std::unique_ptr<Responder>> StartResponder(std::int64_t discovery_port,
                                                  std::string host_name, std::int64_t listen_port,
                                                  std::stop_token stop) {
  if (discovery_port <= 0) return nullptr;
  if (discovery_port > 65535) return BindFailure(discovery_port, Error("port out of range"));

  UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket) return BindFailure(discovery_port, Error::FromErrno(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<std::uint16_t>(discovery_port));
  if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return BindFailure(discovery_port, Error::FromErrno(errno));
  }
  auto wake = Waker::Create();
  if (!wake) return FailWrap(wake.error(), "failed to start the discovery responder");

  std::unique_ptr<Responder> responder(
      new Responder(std::move(socket), std::move(*wake), OfferReply(host_name, listen_port)));
  Responder* self = responder.get();
  // Runs at once when the signal has already been given.
  responder->on_stop_.emplace(std::move(stop), [self] { self->end(); });
  return responder;
}

Responder::Responder(UniqueFd socket, Waker wake, std::string reply)
    : socket_(std::move(socket)), wake_(std::move(wake)), reply_(std::move(reply)) {
  task_ = std::jthread([this] { Serve(); });
}

Responder::~Responder() {
  // After this the stop callback neither runs nor is still running on another thread.
  on_stop_.reset();
  end();
}

void Responder::end() {
  wake_.Wake();
  if (task_.joinable()) task_.join();
}

void Responder::Serve() {
  char buffer[kReceiveBufferSize];
  for (;;) {
    // The wake descriptor stands in for closing the socket under a blocked receive, which
    // Linux would not interrupt and which could race with the descriptor's reuse.
    const auto readiness = PollReady(socket_.Get(), POLLIN, -1, wake_);
    if (!readiness || *readiness == Readiness::woken) break;
    if (*readiness == Readiness::nothing) continue;

    sockaddr_in sender{};
    socklen_t sender_len = sizeof sender;
    const ssize_t n = RetryOnEintr([&] {
      return ::recvfrom(socket_.Get(), buffer, sizeof buffer, 0,
                        reinterpret_cast<sockaddr*>(&sender), &sender_len);
    });
    if (n < 0) break;
    if (!IsDiscoveryRequest(std::string_view(buffer, static_cast<std::size_t>(n)))) continue;
    // A reply that cannot be sent is simply not sent; the next request gets its own.
    ::sendto(socket_.Get(), reply_.data(), reply_.size(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&sender), sender_len);
  }
  socket_.Reset();
}

}  // namespace velmora::discovery
