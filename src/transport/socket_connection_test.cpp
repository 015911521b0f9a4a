#include "transport/socket_connection.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

namespace velmora::transport {
namespace {

std::span<const std::byte> bytes(std::string_view s) {
  return std::as_bytes(std::span(s));
}

TEST(SocketConnection, ReadFullDistinguishesCleanEndFromEndInsideAMessage) {
  auto pair = makeSocketPair();
  ASSERT_TRUE(pair);
  ASSERT_TRUE(pair->first->write(bytes("abc")));
  pair->first->shutdownWrite();

  std::array<std::byte, 2> two{};
  ASSERT_TRUE(readFull(*pair->second, two));
  auto partial = readFull(*pair->second, two);
  ASSERT_FALSE(partial);
  EXPECT_TRUE(partial.error().is(ErrorKind::unexpected_end));
  auto clean = readFull(*pair->second, two);
  ASSERT_FALSE(clean);
  EXPECT_TRUE(clean.error().is(ErrorKind::end_of_stream));
}

TEST(SocketConnection, ReadIntoNoSpaceReturnsAtOnce) {
  auto pair = makeSocketPair();
  ASSERT_TRUE(pair);
  auto none = pair->second->read({});
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_EQ(*none, 0u);
}

TEST(SocketConnection, IdleTimeoutAndDeadlineEndAWaitingRead) {
  auto pair = makeSocketPair();
  ASSERT_TRUE(pair);
  std::array<std::byte, 8> buf{};

  pair->second->setIdleTimeout(std::chrono::milliseconds(20));
  auto idle = pair->second->read(buf);
  ASSERT_FALSE(idle);
  EXPECT_TRUE(idle.error().is(ErrorKind::timeout));

  pair->second->setIdleTimeout(std::chrono::milliseconds(0));
  pair->second->setDeadline(Clock::now() + std::chrono::milliseconds(20));
  auto late = pair->second->read(buf);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().is(ErrorKind::timeout));
}

TEST(SocketConnection, CloseFromAnotherThreadUnblocksARead) {
  auto pair = makeSocketPair();
  ASSERT_TRUE(pair);
  std::array<std::byte, 8> buf{};
  Result<std::size_t> result = 0;
  std::jthread reader([&] { result = pair->second->read(buf); });
  // The reader may not have started to wait yet; close() must work either way.
  pair->second->close();
  reader.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(ErrorKind::closed));
}

}  // namespace
}  // namespace velmora::transport
