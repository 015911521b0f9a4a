// A test client whose TCP socket the test can reach beneath TLS, to make the client vanish in
// ways a TLS client never chooses itself: a reset, or the end of the stream inside a TLS record
// (what a peer whose machine or link dies in the middle of sending leaves behind).
#pragma once

#include <cstdint>

#include "base/error.h"
#include "support/test_client.h"

namespace velmora::testing {

class VanishingClient {
 public:
  // Dials 127.0.0.1:`port` and runs the client handshake.
  static Result<VanishingClient> Connect(std::uint16_t port);

  TestClient& Client() { return client_; }

  // Resets the TCP connection at once, without close_notify or a plain end.
  void Reset();
  // Sends the header and the first bytes of a TLS record, then ends the TCP stream: the stream
  // ends inside that record.
  Result<void> EndInsideRecord();

 private:
  VanishingClient(TestClient client, int fd) : client_(std::move(client)), fd_(fd) {}

  TestClient client_;
  int fd_;  // owned by the connection inside client_
};

}  // namespace velmora::testing
