#include "transport/tls_bio.h"

#include <gtest/gtest.h>

#include <vector>

#include "transport/socket_connection.h"

namespace velmora::transport {
namespace {

// Every connection waits in the handshake with one of these; a thousand silent peers must not
// cost the full read-ahead each, yet a busy connection must still get it.
TEST(ConnectionBio, ReadAheadStartsSmallAndGrowsWithWhatArrives) {
  auto sockets = makeSocketPair();
  ASSERT_TRUE(sockets);
  ConnectionBio reader(*sockets->first);
  const std::size_t silent = reader.readAheadSize();
  EXPECT_LE(silent, 16u * 1024u);

  // Small enough to sit in the socket buffer at once, so each fill takes all it has room for.
  const std::vector<std::byte> data(64 * 1024, std::byte{0x5a});
  ASSERT_TRUE(sockets->second->write(data));
  auto bio = reader.makeBio();
  ASSERT_TRUE(bio);
  std::vector<std::byte> out(data.size());
  std::size_t total = 0;
  while (total < out.size()) {
    std::size_t got = 0;
    ASSERT_EQ(BIO_read_ex(*bio, out.data() + total, out.size() - total, &got), 1);
    total += got;
  }
  BIO_free(*bio);
  EXPECT_EQ(out, data);
  EXPECT_GT(reader.readAheadSize(), silent);
  EXPECT_LE(reader.readAheadSize(), ConnectionBio::kMaxReadAhead);
}

}  // namespace
}  // namespace velmora::transport
