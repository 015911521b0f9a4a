/*
 * Counts the handshakes under way for each address in a map behind one mutex. TryEnter derives the
 * key and raises its count if the bound allows; the Slot it returns keeps that key and lowers the
 * count once through Leave.
 */
#include "host/handshake_bound.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace velmora::host {
namespace {

// What the bound counts by: an IPv4 address, or the /64 of an IPv6 one; anything it cannot
// read (a Unix socket's "local") counts as itself.
std::string AddressKey(std::string_view remote_address) {
  std::string_view host = remote_address;
  if (host.starts_with('[')) {
    // "[2001:db8::1]:5000" gives "2001:db8::1". Without a closing bracket, substr takes all that
    // is left.
    host = host.substr(1, host.find(']') - 1);
  } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  const std::string text(host);
  std::array<std::uint8_t, 16> v6{};
  if (::inet_pton(AF_INET6, text.c_str(), v6.data()) == 1) {
    constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // An IPv4 client on an IPv6 socket is the IPv4 client.
    if (std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), v6.begin())) {
      return text.substr(text.rfind(':') + 1);
    }
    std::string key = "v6/64 ";
    // These are raw bytes that may include zeros, so the length is passed explicitly.
    key.append(reinterpret_cast<const char*>(v6.data()), 8);
    return key;
  }
  return text;
}

}  // namespace

HandshakeBound::Slot::Slot(Slot&& other) noexcept
    : bound_(std::exchange(other.bound_, nullptr)), key_(std::move(other.key_)) {}

HandshakeBound::Slot& HandshakeBound::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    // Gives up the place held so far, which would otherwise stay counted.
    Release();
    bound_ = std::exchange(other.bound_, nullptr);
    key_ = std::move(other.key_);
  }
  return *this;
}

void HandshakeBound::Slot::Release() {
  if (bound_ != nullptr) std::exchange(bound_, nullptr)->Leave(key_);
}

std::optional<HandshakeBound::Slot> HandshakeBound::TryEnter(std::string_view remote_address) {
  std::string key = AddressKey(remote_address);
  std::lock_guard lock(mutex_);
  // A new address starts at zero here.
  std::size_t& count = in_handshake_[key];
  if (count >= per_address_) return std::nullopt;
  ++count;
  return Slot(*this, std::move(key));
}

void HandshakeBound::Leave(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto found = in_handshake_.find(key);
  // Dropping the entry at zero keeps departed addresses from piling up in the map.
  if (found != in_handshake_.end() && --found->second == 0) in_handshake_.erase(found);
}

}  // namespace velmora::host
