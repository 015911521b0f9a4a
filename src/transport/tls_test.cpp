/*
 * Runs both ends of the TLS layer in one process over socket pairs, with the server's handshake on
 * a second thread because each side waits for the other's messages. HandshakePair supplies two
 * connected ends, and most tests then write, close or cut the stream at one end and check what the
 * other reports. The version refusal test sets up its own handshake since that one must fail, and
 * the record tracker is fed by hand without a socket.
 */
#include "transport/tls.h"

#include <gtest/gtest.h>

#include <array>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "transport/socket_connection.h"
#include "transport/tls_connection.h"
#include "transport/tls_record_tracker.h"

namespace velmora::transport {
namespace {

using namespace std::chrono_literals;

// The result points into the characters of `s` and owns nothing; the callers pass string literals,
// which outlive it.
std::span<const std::byte> Bytes(std::string_view s) {
  return std::as_bytes(std::span(s));
}

// Made on first use and then kept, so all handshakes present the same certificate. Initialisation
// of a local static is thread-safe, which matters because the server threads call this.
const TLSIdentity& SharedIdentity() {
  static const TLSIdentity kIdentity = [] {
    auto made = GenerateInMemoryTLSCert();
    EXPECT_TRUE(made) << made.error().Text();
    return *made;
  }();
  return kIdentity;
}

// A failed read is recorded but does not end the test; bytes that were never filled stay NUL, so
// the caller's comparison fails as well.
std::string ReadText(Connection& conn, std::size_t size) {
  std::string text(size, '\0');
  auto done = ReadFull(conn, std::as_writable_bytes(std::span(text)));
  EXPECT_TRUE(done) << done.error().Text();
  return text;
}

// Both ends of a finished handshake over a socket pair. `client_raw` stays usable to send bytes
// under the client's TLS layer.
struct TLSPair {
  std::unique_ptr<Connection> server;
  std::unique_ptr<Connection> client;
  // Not owned: the client's TLS connection holds this object, so the pointer is valid only as long
  // as `client` is.
  SocketConnection* client_raw = nullptr;
};

TLSPair HandshakePair(const TLSClientOptions& client_options = {}) {
  auto sockets = MakeSocketPair();
  EXPECT_TRUE(sockets);
  TLSPair pair;
  // Taken before the move below, which leaves sockets->second null.
  pair.client_raw = sockets->second.get();
  // The launch policy forces a real thread. A deferred task would start only at server.get(),
  // while WrapClientTLS would already be waiting for the server's answer.
  auto server = std::async(std::launch::async, [&] {
    return WrapServerTLS(std::move(sockets->first), SharedIdentity());
  });
  auto client = WrapClientTLS(std::move(sockets->second), client_options);
  auto served = server.get();
  // ASSERT macros cannot be used in a function that returns a value, so a failed side stays null
  // in the pair and callers assert on both pointers.
  EXPECT_TRUE(client) << client.error().Text();
  EXPECT_TRUE(served) << served.error().Text();
  if (client) pair.client = std::move(*client);
  if (served) pair.server = std::move(*served);
  return pair;
}

TEST(TLSRecordTracker, FindsRecordBoundariesWhateverTheChunking) {
  // Two records: 3-byte body, then an empty body.
  const std::vector<std::byte> stream = {std::byte{0x17}, std::byte{3}, std::byte{3}, std::byte{0},
                                         std::byte{3},    std::byte{1}, std::byte{2}, std::byte{3},
                                         std::byte{0x17}, std::byte{3}, std::byte{3}, std::byte{0},
                                         std::byte{0}};
  // Entry i tells whether the stream stands between records after i + 1 bytes: true at index 7 (5
  // header bytes and 3 of body) and at index 12, where the second header announces no body.
  const std::vector<bool> boundary_after = {false, false, false, false, false, false, false,
                                            true,  false, false, false, false, true};
  for (std::size_t chunk : {1u, 2u, 3u, 5u, 13u}) {
    SCOPED_TRACE(chunk);
    TLSRecordTracker tracker;
    EXPECT_TRUE(tracker.AtRecordBoundary());
    for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
      const std::size_t n = std::min(chunk, stream.size() - pos);
      tracker.Feed(std::span(stream).subspan(pos, n));
      // With chunks of 5 the feeds end after 5, 10 and 13 bytes, so entries 4, 9 and 12 are
      // compared: false, false, true.
      EXPECT_EQ(tracker.AtRecordBoundary(), boundary_after[pos + n - 1]) << "after " << pos + n;
    }
  }
}

TEST(TLS, HandshakeNegotiatesEachAllowedVersionWithTheHostCertificate) {
  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version);
    // Equal minimum and maximum leave the client a single version to offer, so the result cannot
    // be a fallback to the other one.
    TLSPair pair = HandshakePair({.min_version = version, .max_version = version});
    ASSERT_TRUE(pair.server && pair.client);
    auto& server = dynamic_cast<TLSConnection&>(*pair.server);
    auto& client = dynamic_cast<TLSConnection&>(*pair.client);
    EXPECT_EQ(server.ProtocolVersion(), version);
    EXPECT_EQ(client.ProtocolVersion(), version);
    const auto der = SharedIdentity().CertificateDer();
    EXPECT_EQ(client.PeerCertificateDer(), std::vector<std::byte>(der.begin(), der.end()));
    EXPECT_TRUE(server.PeerCertificateDer().empty()) << "no client certificate is asked for";
  }
}

TEST(TLS, ClientLimitedToTLS11IsRefusedAndServerReportsIt) {
  auto sockets = MakeSocketPair();
  ASSERT_TRUE(sockets);
  auto server = std::async(std::launch::async, [&] {
    return WrapServerTLS(std::move(sockets->first), SharedIdentity());
  });
  auto client = WrapClientTLS(std::move(sockets->second),
                              {.min_version = TLS1_1_VERSION, .max_version = TLS1_1_VERSION});
  auto served = server.get();
  ASSERT_FALSE(served);
  // TLSConnection::Handshake puts this prefix on whatever error RunHandshake returns.
  EXPECT_NE(served.error().Text().find("tls handshake"), std::string::npos);
  ASSERT_FALSE(client);
  // The client did send its hello and was answered with the protocol-version alert.
  EXPECT_NE(client.error().Text().find("protocol version"), std::string::npos)
      << client.error().Text();
}

TEST(TLS, CarriesSeveralMebibytesBothWays) {
  TLSPair pair = HandshakePair();
  ASSERT_TRUE(pair.server && pair.client);
  // 192 full records of 16384 bytes and 17 bytes more, so the last record is a partial one.
  std::vector<std::byte> sent(3 * 1024 * 1024 + 17);
  std::mt19937 random(42);
  for (auto& b : sent) b = static_cast<std::byte>(random());

  // One direction after the other: a TLS connection is used by one thread at a time. The
  // server reads in pieces that do not line up with records, then sends everything back.
  std::jthread echo([&] {
    std::vector<std::byte> received;
    std::vector<std::byte> piece(7777);
    while (received.size() < sent.size()) {
      // The span is capped at what is still due, so `received` can never grow past the size of
      // `sent`.
      auto n = pair.server->Read(
          std::span(piece).first(std::min(piece.size(), sent.size() - received.size())));
      ASSERT_TRUE(n) << n.error().Text();
      received.insert(received.end(), piece.begin(), piece.begin() + static_cast<long>(*n));
    }
    ASSERT_TRUE(pair.server->Write(received));
  });
  // Writing everything before reading cannot deadlock, because the server sends nothing until it
  // has received the last byte.
  ASSERT_TRUE(pair.client->Write(sent));
  std::vector<std::byte> echoed(sent.size());
  ASSERT_TRUE(ReadFull(*pair.client, echoed));
  EXPECT_TRUE(echoed == sent);
}

TEST(TLS, EndOfStreamIsCleanBetweenRecordsAndUnexpectedInsideOne) {
  enum class Ending { close_notify, eof_between_records, eof_inside_record };
  struct Case {
    Ending ending;
    ErrorKind expected;
  };
  for (const Case& c : {Case{Ending::close_notify, ErrorKind::end_of_stream},
                        Case{Ending::eof_between_records, ErrorKind::end_of_stream},
                        Case{Ending::eof_inside_record, ErrorKind::unexpected_end}}) {
    SCOPED_TRACE(static_cast<int>(c.ending));
    TLSPair pair = HandshakePair();
    ASSERT_TRUE(pair.server && pair.client);
    ASSERT_TRUE(pair.client->Write(Bytes("done")));
    switch (c.ending) {
      case Ending::close_notify:
        pair.client->Close();
        break;
      case Ending::eof_between_records:
        // Ends the stream below the TLS layer, so no close_notify is sent; the tracker stands at a
        // record boundary and the end still counts as clean.
        pair.client_raw->ShutdownWrite();
        break;
      case Ending::eof_inside_record: {
        // The header announces a body of 64 bytes but only 2 follow, so 62 are outstanding when
        // the stream ends.
        const std::array<std::byte, 7> cut = {std::byte{0x17}, std::byte{3},  std::byte{3},
                                              std::byte{0},    std::byte{64}, std::byte{1},
                                              std::byte{2}};
        ASSERT_TRUE(pair.client_raw->Write(cut));
        pair.client_raw->ShutdownWrite();
        break;
      }
    }
    EXPECT_EQ(ReadText(*pair.server, 4), "done");
    std::array<std::byte, 16> buf{};
    // The second attempt is answered from the error that Read kept in read_end_, without another
    // SSL call.
    for (int attempt = 0; attempt < 2; ++attempt) {  // the end stays the end
      auto end = pair.server->Read(buf);
      ASSERT_FALSE(end);
      EXPECT_TRUE(end.error().Is(c.expected)) << end.error().Text();
    }
  }
}

TEST(TLS, AnswerStillReachesAClientThatFinishedSending) {
  // A client may end its sending side and wait for the host's summary.
  TLSPair pair = HandshakePair();
  ASSERT_TRUE(pair.server && pair.client);
  // Only the direction from client to server ends; the server can still send.
  pair.client_raw->ShutdownWrite();
  std::array<std::byte, 8> buf{};
  auto end = pair.server->Read(buf);
  ASSERT_FALSE(end);
  ASSERT_TRUE(end.error().Is(ErrorKind::end_of_stream)) << end.error().Text();
  // Write does not look at read_end_, so a stored end of stream does not stop the answer.
  ASSERT_TRUE(pair.server->Write(Bytes("summary")));
  EXPECT_EQ(ReadText(*pair.client, 7), "summary");
}

TEST(TLS, CloseFromAnotherThreadUnblocksARead) {
  TLSPair pair = HandshakePair();
  ASSERT_TRUE(pair.server && pair.client);
  std::array<std::byte, 8> buf{};
  // Starts as a success, so the failure asserted below can only come from the read.
  Result<std::size_t> result = 0;
  std::jthread reader([&] { result = pair.server->Read(buf); });
  // Either order gives the same kind of error: a read that starts late finds closed_ set, and one
  // already waiting is woken by the closing of the inner connection, after closed_ was set.
  pair.server->Close();
  reader.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(ErrorKind::closed)) << result.error().Text();
}

TEST(TLS, TimeLimitsReachTheConnectionUnderneath) {
  TLSPair pair = HandshakePair();
  ASSERT_TRUE(pair.server && pair.client);
  std::array<std::byte, 8> buf{};
  pair.server->SetIdleTimeout(20ms);
  // A timeout is not kept in read_end_, so the next read goes down to the connection again.
  auto idle = pair.server->Read(buf);
  ASSERT_FALSE(idle);
  EXPECT_TRUE(idle.error().Is(ErrorKind::timeout)) << idle.error().Text();
  pair.server->SetIdleTimeout(0ms);
  // This deadline has already passed, so the second read fails by the clock and not by silence.
  pair.server->SetDeadline(Clock::now() - 1ms);
  auto late = pair.server->Read(buf);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(ErrorKind::timeout)) << late.error().Text();
}

}  // namespace
}  // namespace velmora::transport
