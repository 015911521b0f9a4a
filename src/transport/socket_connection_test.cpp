/*
 * Exercises SocketConnection over a connected socket pair: how reads end, by end of stream, time
 * limit or close, and that an empty read returns without waiting.
 */
#include "transport/socket_connection.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

namespace velmora::transport {
namespace {

std::span<const std::byte> Bytes(std::string_view s) {
  return std::as_bytes(std::span(s));
}

TEST(SocketConnection, ReadFullDistinguishesCleanEndFromEndInsideAMessage) {
  auto pair = MakeSocketPair();
  ASSERT_TRUE(pair);
  ASSERT_TRUE(pair->first->Write(Bytes("abc")));
  pair->first->ShutdownWrite();

  std::array<std::byte, 2> two{};
  ASSERT_TRUE(ReadFull(*pair->second, two));
  // Of the three bytes one is left, so the stream ends inside this two-byte read; the next one
  // finds nothing at all, which is a clean end.
  auto partial = ReadFull(*pair->second, two);
  ASSERT_FALSE(partial);
  EXPECT_TRUE(partial.error().Is(ErrorKind::unexpected_end));
  auto clean = ReadFull(*pair->second, two);
  ASSERT_FALSE(clean);
  EXPECT_TRUE(clean.error().Is(ErrorKind::end_of_stream));
}

TEST(SocketConnection, ReadIntoNoSpaceReturnsAtOnce) {
  auto pair = MakeSocketPair();
  ASSERT_TRUE(pair);
  auto none = pair->second->Read({});
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_EQ(*none, 0u);
}

TEST(SocketConnection, IdleTimeoutAndDeadlineEndAWaitingRead) {
  auto pair = MakeSocketPair();
  ASSERT_TRUE(pair);
  std::array<std::byte, 8> buf{};

  pair->second->SetIdleTimeout(std::chrono::milliseconds(20));
  auto idle = pair->second->Read(buf);
  ASSERT_FALSE(idle);
  EXPECT_TRUE(idle.error().Is(ErrorKind::timeout));

  // Zero switches the idle limit off, so the second timeout can only come from the deadline.
  pair->second->SetIdleTimeout(std::chrono::milliseconds(0));
  pair->second->SetDeadline(Clock::now() + std::chrono::milliseconds(20));
  auto late = pair->second->Read(buf);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(ErrorKind::timeout));
}

TEST(SocketConnection, CloseFromAnotherThreadUnblocksARead) {
  auto pair = MakeSocketPair();
  ASSERT_TRUE(pair);
  std::array<std::byte, 8> buf{};
  // Starts as a success, so the test fails if the read never stores its error.
  Result<std::size_t> result = 0;
  std::jthread reader([&] { result = pair->second->Read(buf); });
  // The reader may not have started to wait yet; Close() must work either way.
  pair->second->Close();
  // Joining comes before `result` is looked at, since the reader thread writes it.
  reader.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(ErrorKind::closed));
}

}  // namespace
}  // namespace velmora::transport
