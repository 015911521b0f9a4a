#include "transport/tls_bio.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <memory>
#include <vector>

#include "transport/socket_connection.h"

namespace velmora::transport {
namespace {

// Every connection waits in the handshake with one of these; a thousand silent peers must not
// cost the full read-ahead each, yet a busy connection must still get it.
TEST(ConnectionBIO, ReadAheadStartsSmallAndGrowsWithWhatArrives) {
  auto sockets = MakeSocketPair();
  ASSERT_TRUE(sockets);
  ConnectionBIO reader(*sockets->first);
  const std::size_t silent = reader.ReadAheadSize();
  EXPECT_LE(silent, 16u * 1024u);

  // Small enough to sit in the socket buffer at once, so each fill takes all it has room for.
  const std::vector<std::byte> data(64 * 1024, std::byte{0x5a});
  ASSERT_TRUE(sockets->second->Write(data));
  auto bio = reader.MakeBIO();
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
  EXPECT_GT(reader.ReadAheadSize(), silent);
  EXPECT_LE(reader.ReadAheadSize(), ConnectionBIO::kMaxReadAhead);
}

// What the allocator holds for a thousand connections waiting in their handshakes: neither
// buffer may be sized for bulk before data flows.
TEST(ConnectionBIO, AConnectionThatSendsNothingHoldsLittleMemory) {
  auto sockets = MakeSocketPair();
  ASSERT_TRUE(sockets);
  const auto allocated = [] {
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;  // in use on the heaps, and in blocks of their own
  };
  constexpr std::size_t kCount = 64;
  const std::size_t before = allocated();
  std::vector<std::unique_ptr<ConnectionBIO>> bios;
  for (std::size_t i = 0; i < kCount; ++i) {
    bios.push_back(std::make_unique<ConnectionBIO>(*sockets->first));
  }
  EXPECT_LE((allocated() - before) / kCount, 16u * 1024u);
}

}  // namespace
}  // namespace velmora::transport
