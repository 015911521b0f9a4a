#include "transport/name_lookup.h"

#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

namespace velmora::transport {
namespace {

// One lookup in flight, shared by the caller and the resolver's completion notice. The notice
// holds its share until it has run, so a caller that gives up neither waits for the resolver nor
// leaves it writing into freed memory; the last holder frees the answer.
struct PendingLookup {
  std::string name;
  addrinfo hints{};
  gaicb request{};
  std::mutex mutex;
  std::condition_variable_any finished;
  bool done = false;

  PendingLookup(const PendingLookup&) = delete;
  PendingLookup& operator=(const PendingLookup&) = delete;
  explicit PendingLookup(std::string looked_up) : name(std::move(looked_up)) {
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    request.ar_name = name.c_str();
    request.ar_request = &hints;
  }
  ~PendingLookup() {
    if (request.ar_result != nullptr) freeaddrinfo(request.ar_result);
  }
};

// The completion notice's share; it runs on a thread the resolver starts.
using NoticeShare = std::shared_ptr<PendingLookup>;

void OnLookupDone(sigval value) {
  std::unique_ptr<NoticeShare> share(static_cast<NoticeShare*>(value.sival_ptr));
  std::lock_guard lock((*share)->mutex);
  (*share)->done = true;
  (*share)->finished.notify_all();
}

std::vector<SocketAddress> AddressesOf(const addrinfo* found, std::uint16_t port) {
  std::vector<SocketAddress> addresses;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress address;
    std::memcpy(&address.storage, ai->ai_addr, ai->ai_addrlen);
    address.length = ai->ai_addrlen;
    if (ai->ai_family == AF_INET) {
      reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port = htons(port);
    } else {
      reinterpret_cast<sockaddr_in6*>(&address.storage)->sin6_port = htons(port);
    }
    addresses.push_back(address);
  }
  return addresses;
}

}  // namespace

Result<std::vector<SocketAddress>> LookUpName(const std::string& name, std::uint16_t port,
                                              Clock::time_point until,
                                              const std::stop_token& stop) {
  if (stop.stop_requested()) return Fail(Error("lookup cancelled", ErrorKind::cancelled));
  auto lookup = std::make_shared<PendingLookup>(name);
  auto* notice_share = new NoticeShare(lookup);
  sigevent notice{};
  notice.sigev_notify = SIGEV_THREAD;
  notice.sigev_notify_function = OnLookupDone;
  notice.sigev_value.sival_ptr = notice_share;
  gaicb* requests[] = {&lookup->request};
  if (const int rc = getaddrinfo_a(GAI_NOWAIT, requests, 1, &notice); rc != 0) {
    delete notice_share;
    return Fail("lookup {}: {}", name, gai_strerror(rc));
  }

  std::unique_lock lock(lookup->mutex);
  if (!lookup->finished.wait_until(lock, stop, until, [&] { return lookup->done; })) {
    lock.unlock();
    // A request the resolver has not started yet is dropped with its notice; one that runs
    // keeps its notice, which lets go of the lookup when the resolver is done with it.
    if (gai_cancel(&lookup->request) == EAI_CANCELED) delete notice_share;
    if (stop.stop_requested()) return Fail(Error("lookup cancelled", ErrorKind::cancelled));
    return Fail(Error(fmt::format("lookup {}: i/o timeout", name), ErrorKind::timeout));
  }
  if (const int rc = gai_error(&lookup->request); rc != 0) {
    return Fail("lookup {}: {}", name, gai_strerror(rc));
  }
  auto addresses = AddressesOf(lookup->request.ar_result, port);
  if (addresses.empty()) return Fail("lookup {}: no address", name);
  return addresses;
}

}  // namespace velmora::transport
