/*
 * Compares DigestFile with a one-pass SHA-256 over files held in memory, with announced sizes
 * equal to, below and above what the file holds, and checks that a read error comes back as the
 * result.
 */
#include "file_digest.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "base/fd_io.h"
#include "base/unique_fd.h"
#include "protocol/digest.h"

namespace velmora::send {
namespace {

std::string Digest(std::string_view text) {
  protocol::SHA256 sha;
  sha.Update(std::as_bytes(std::span(text)));
  return sha.FinishHex();
}

UniqueFd FileWith(const std::string& content) {
  UniqueFd fd(::memfd_create("digest", MFD_CLOEXEC));
  EXPECT_TRUE(WriteAll(fd.Get(), content));
  // Writing left the offset at the end, and DigestFile reads from where the descriptor stands.
  EXPECT_EQ(::lseek(fd.Get(), 0, SEEK_SET), 0);
  return fd;
}

// The period of 23 shares no factor with the 8-byte buffers, so neighbouring buffers differ and
// swapping them changes the digest.
std::string Pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + i % 23);
  return out;
}

TEST(DigestFile, HashesExactlyTheAnnouncedBytesWhateverTheBufferCount) {
  // Buffers of 8 bytes: empty files, files inside one buffer, on a buffer's edge, and going
  // round both buffers many times; and files that grew or shrank since their size was taken.
  constexpr std::size_t kBuffer = 8;
  struct Case {
    std::size_t on_disk;
    std::uint64_t announced;
    std::size_t hashed;
  };
  // With 40 bytes on disk and 17 announced, the reads give 8, 8 and 1 and stop at the announced
  // size; with 17 on disk and 40 announced they give the same, and the end of the file stops them.
  for (const Case c : {Case{0, 0, 0}, Case{5, 5, 5}, Case{8, 8, 8}, Case{16, 16, 16},
                       Case{1001, 1001, 1001}, Case{40, 17, 17}, Case{17, 40, 17}, Case{0, 9, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.on_disk << " bytes, " << c.announced << " announced");
    const std::string content = Pattern(c.on_disk);
    const UniqueFd fd = FileWith(content);
    auto digest = DigestFile(fd.Get(), c.announced, kBuffer);
    ASSERT_TRUE(digest) << digest.error().Text();
    EXPECT_EQ(*digest, Digest(std::string_view(content).substr(0, c.hashed)));
  }
}

TEST(DigestFile, AFailedReadIsTheError) {
  UniqueFd fd(::memfd_create("digest", MFD_CLOEXEC));
  // Opening the memory file again through /proc gives a write-only descriptor, on which a read
  // fails with EBADF.
  const UniqueFd write_only(::open(fmt::format("/proc/self/fd/{}", fd.Get()).c_str(), O_WRONLY));
  ASSERT_TRUE(write_only);
  auto digest = DigestFile(write_only.Get(), 100, 8);
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error().Text(), Error::FromErrno(EBADF).Text());
}

}  // namespace
}  // namespace velmora::send
