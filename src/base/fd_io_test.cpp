/*
 * Exercises WriteAll, ReadFull and ReadSome against real descriptors: pipes, /dev/full and the
 * invalid descriptor -1. The pipe tests run a writer thread against a reader in the test thread,
 * and the writer closes its end when done so that the reader sees the end of the data. Results
 * that the writer stores through references are read only after it has been joined.
 */
#include "base/fd_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <future>
#include <string>
#include <thread>

#include "base/unique_fd.h"

namespace velmora {
namespace {

// Both ends stay empty when pipe2 fails, so a test checks one end before using either.
struct Pipe {
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read_end.Reset(fds[0]);
      write_end.Reset(fds[1]);
    }
  }
  UniqueFd read_end;
  UniqueFd write_end;
};

// The letters repeat every 26 bytes, so a lost block of 4096 bytes shifts all that follows by 14
// letters and shows up in a comparison.
std::string Pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

// An empty handler is needed because a signal set to SIG_IGN would not interrupt a blocked call.
extern "C" void IgnoreSignal(int) {}

// Installs a handler that does not ask for restarts, so the signal cuts blocking calls short.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action {};
    action.sa_handler = IgnoreSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, &previous_);
  }
  ~InterruptingSignal() { ::sigaction(SIGUSR1, &previous_, nullptr); }
  InterruptingSignal(const InterruptingSignal&) = delete;
  InterruptingSignal& operator=(const InterruptingSignal&) = delete;

 private:
  struct sigaction previous_ {};
};

// A blocking write into a full pipe returns short, or fails with EINTR, when a signal arrives;
// the slow reader sends one to the writer after every small read.
TEST(WriteAll, DeliversEverythingToASlowReaderThroughInterruptions) {
  // Declared before the thread so that it is destroyed after the thread has ended; without the
  // handler, SIGUSR1 would end the process.
  const InterruptingSignal signal;
  Pipe pipe;
  ASSERT_TRUE(pipe.read_end);
  ::fcntl(pipe.write_end.Get(), F_SETPIPE_SZ, 4096);
  // One MiB is far more than the shrunken pipe is asked to hold, so the writer has to block many
  // times.
  const std::string sent = Pattern(1 << 20);

  std::size_t written = 0;
  Result<void> outcome;
  std::promise<pthread_t> writer_id;
  std::jthread writer([&] {
    writer_id.set_value(::pthread_self());
    outcome = WriteAll(pipe.write_end.Get(), std::as_bytes(std::span(sent)), &written);
    // Closing the only write end is what makes the read loop below see 0 and stop.
    pipe.write_end.Reset();
  });
  const pthread_t writer_thread = writer_id.get_future().get();

  std::string received;
  std::array<char, 1000> chunk{};
  for (;;) {
    const ssize_t n = ::read(pipe.read_end.Get(), chunk.data(), chunk.size());
    ASSERT_GE(n, 0);
    if (n == 0) break;
    received.append(chunk.data(), static_cast<std::size_t>(n));
    // The writer thread is joined only below, so its id stays valid.
    ::pthread_kill(writer_thread, SIGUSR1);
  }
  // The join orders the writer's stores to outcome and written before the reads below.
  writer.join();
  ASSERT_TRUE(outcome) << outcome.error().Text();
  EXPECT_EQ(written, sent.size());
  EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size() << " bytes";
}

TEST(WriteAll, ReportsTheFailureAndCountsNothingThatDidNotArrive) {
  // Every write to /dev/full fails with ENOSPC.
  const UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full);
  std::size_t written = 0;
  const auto outcome = WriteAll(full.Get(), std::as_bytes(std::span("text", 4)), &written);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().ErrnoValue(), ENOSPC);
  EXPECT_EQ(written, 0u);
}

TEST(ReadFull, FillsTheBufferFromPiecesAndIsShortOnlyAtTheEnd) {
  Pipe pipe;
  ASSERT_TRUE(pipe.read_end);
  std::jthread writer([&] {
    for (std::string_view piece : {"ab", "cde", "f"}) {
      ASSERT_TRUE(WriteAll(pipe.write_end.Get(), piece));
    }
    pipe.write_end.Reset();
  });
  // Six bytes arrive as 2, 3 and 1: the first call joins "ab" with "cd", the second gets "e" and
  // "f" and then the end, the third finds nothing.
  std::array<char, 4> buffer{};
  const auto bytes = std::as_writable_bytes(std::span(buffer));
  ASSERT_EQ(ReadFull(pipe.read_end.Get(), bytes), 4u);
  EXPECT_EQ(std::string_view(buffer.data(), 4), "abcd");
  ASSERT_EQ(ReadFull(pipe.read_end.Get(), bytes), 2u);
  EXPECT_EQ(std::string_view(buffer.data(), 2), "ef");
  EXPECT_EQ(ReadFull(pipe.read_end.Get(), bytes), 0u);
}

TEST(ReadSome, ReportsTheSystemError) {
  const auto got = ReadSome(-1, std::span<std::byte>());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().ErrnoValue(), EBADF);
}

}  // namespace
}  // namespace velmora
