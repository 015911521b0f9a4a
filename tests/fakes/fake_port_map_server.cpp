/*
 * Answers UDP requests on loopback port 5351 with whatever a test's handler returns, and builds
 * the NAT-PMP and PCP replies such handlers can send. One background thread waits for a datagram,
 * records it, calls the handler and sends any answer back to the sender. The record is shared with
 * the test's threads under mutex_, and arrived_ signals each addition. The destructor wakes that
 * thread and joins it before the socket and handler go away.
 */
#include "fakes/fake_port_map_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>

namespace velmora::fakes {
namespace {

// High byte first, as both protocols expect: 5351 becomes 20, 231.
void PutU16(Datagram& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

void PutU32(Datagram& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Seconds since the server's epoch, sent in every answer; it goes out as the bytes 0, 0, 3, 232.
constexpr std::uint32_t kEpoch = 1000;

}  // namespace

// The port is fixed, so a second server in the same network namespace fails at bind while the
// first is alive.
Result<std::unique_ptr<FakePortMapServer>> FakePortMapServer::Start(Handler handler) {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return FailErrno();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(5351);
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return FailWrap(Error::FromErrno(errno), "fake port-map server: bind 127.0.0.1:5351");
  }
  auto wake = Waker::Create();
  if (!wake) return Fail(wake.error());
  return std::unique_ptr<FakePortMapServer>(
      new FakePortMapServer(std::move(fd), std::move(*wake), std::move(handler)));
}

// The thread starts inside the initializer list, so thread_ must stay the last member: Serve uses
// the mutex, condition variable and record declared before it.
FakePortMapServer::FakePortMapServer(UniqueFd fd, Waker wake, Handler handler)
    : fd_(std::move(fd)),
      wake_(std::move(wake)),
      handler_(std::move(handler)),
      thread_([this] { Serve(); }) {}

FakePortMapServer::~FakePortMapServer() {
  wake_.Wake();
  thread_.join();
}

void FakePortMapServer::Serve() {
  std::array<std::uint8_t, 2048> buffer{};
  for (;;) {
    const auto readiness = PollReady(fd_.Get(), POLLIN, -1, wake_);
    // A wake from the destructor or a failed wait ends the thread.
    if (!readiness || *readiness == Readiness::woken) return;
    if (*readiness == Readiness::nothing) continue;
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    const ssize_t n = ::recvfrom(fd_.Get(), buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n < 0) continue;
    // Only the n bytes received are copied; an empty datagram is recorded as an empty request, and
    // one longer than 2048 bytes is cut to the buffer.
    const Datagram request(buffer.begin(), buffer.begin() + n);
    // Recorded before it is answered, so a test that has its answer finds it in the record.
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      arrived_.notify_all();
    }
    // Called without mutex_ held, so a handler may itself call Requests(). It runs on the server's
    // thread and delays later requests until it returns.
    const std::optional<Datagram> answer = handler_(request);
    if (answer) {
      (void)::sendto(fd_.Get(), answer->data(), answer->size(), 0,
                     reinterpret_cast<const sockaddr*>(&from), from_length);
    }
  }
}

std::vector<Datagram> FakePortMapServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool FakePortMapServer::WaitForRequests(std::size_t count) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, std::chrono::seconds(30),
                           [&] { return requests_.size() >= count; });
}

Datagram NATPMPMappingAnswer(const Datagram& request, std::uint16_t public_port,
                             std::uint32_t lifetime, std::uint16_t result) {
  // An answer's opcode is the request's plus 128, so 1 gives 129 and 2 gives 130. The request must
  // hold at least 6 bytes, or at() throws.
  Datagram out = {0, static_cast<std::uint8_t>(128 + request.at(1))};
  PutU16(out, result);
  PutU32(out, kEpoch);
  out.push_back(request.at(4));  // the private port, as asked
  out.push_back(request.at(5));
  PutU16(out, public_port);
  PutU32(out, lifetime);
  return out;
}

Datagram NATPMPAddressAnswer(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  Datagram out = {0, 128, 0, 0};
  PutU32(out, kEpoch);
  out.insert(out.end(), {a, b, c, d});
  return out;
}

Datagram PCPMapAnswer(const Datagram& request, std::uint16_t external_port, std::uint32_t lifetime,
                      std::uint8_t result, std::array<std::uint8_t, 4> external_ip) {
  // 0x81 is the response bit with opcode 1, MAP. The header takes 24 bytes and the MAP part 36, so
  // the answer is 60 bytes long; the request must hold at least 42.
  Datagram out = {2, 0x81, 0, result};
  PutU32(out, lifetime);
  PutU32(out, kEpoch);
  out.insert(out.end(), 12, 0);
  out.insert(out.end(), request.begin() + 24, request.begin() + 40);  // nonce, protocol, reserved
  out.push_back(request.at(40));  // internal port
  out.push_back(request.at(41));
  PutU16(out, external_port);
  // These twelve bytes make the IPv4 address that follows an IPv4-mapped IPv6 one, ::ffff:a.b.c.d,
  // filling the 16-byte address field.
  out.insert(out.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff});
  out.insert(out.end(), external_ip.begin(), external_ip.end());
  return out;
}

}  // namespace velmora::fakes
