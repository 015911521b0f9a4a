// A bound on the connections from one address that are in their TLS handshake at once.
//
// Until its handshake is over, an accepted connection holds a thread and two descriptors, for up
// to a minute when its peer stays silent (the first byte's limit, then the handshake's). Without
// a bound, one address could open enough idle connections to use up the host's descriptors, and
// every other client would wait until they time out. With it, a connection over the bound is
// closed as soon as it is accepted, and everyone else goes on. An IPv6 address counts by its
// /64, the block that one subscriber usually holds. Only connections accepted on the host's own
// port are counted: relay connections all come from the relay, and data channels all report the
// relay server's address.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmora::host {

// A handful of clients behind one router (a household, an office) rarely start more than a few
// handshakes at the same moment, and each takes milliseconds; an address that keeps this many
// open is holding them, not using them.
inline constexpr std::size_t kHandshakesPerAddress = 16;

class HandshakeBound {
 public:
  explicit HandshakeBound(std::size_t per_address) : per_address_(per_address) {}
  HandshakeBound(const HandshakeBound&) = delete;
  HandshakeBound& operator=(const HandshakeBound&) = delete;

  // One connection's place among its address's handshakes, given back by Release() or when it
  // goes, whichever comes first. The bound must outlive it.
  class Slot {
   public:
    Slot(Slot&& other) noexcept;
    Slot& operator=(Slot&& other) noexcept;
    ~Slot() { Release(); }
    void Release();

   private:
    friend class HandshakeBound;
    Slot(HandshakeBound& bound, std::string key) : bound_(&bound), key_(std::move(key)) {}
    HandshakeBound* bound_;  // null once released
    std::string key_;
  };

  // A place for a connection from `remote_address` ("host:port", IPv6 hosts in brackets), or
  // nothing when its address already has as many handshakes under way as the bound allows.
  std::optional<Slot> TryEnter(std::string_view remote_address);

 private:
  void Leave(const std::string& key);

  const std::size_t per_address_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::size_t> in_handshake_;
};

}  // namespace velmora::host
