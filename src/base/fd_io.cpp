/*
 * Wraps the read and write system calls so that callers get a Result, with the loops that ReadFull
 * and WriteAll need to carry on after a short transfer.
 */
#include "base/fd_io.h"

#include <unistd.h>

namespace velmora {

Result<std::size_t> ReadSome(int fd, std::span<std::byte> buffer) {
  const ssize_t n = RetryOnEintr([&] { return ::read(fd, buffer.data(), buffer.size()); });
  if (n < 0) return FailErrno();
  return static_cast<std::size_t>(n);
}

Result<std::size_t> ReadFull(int fd, std::span<std::byte> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    auto n = ReadSome(fd, buffer.subspan(filled));
    if (!n) return n;
    // Zero bytes is the end of the file; without the break the loop would not end.
    if (*n == 0) break;
    filled += *n;
  }
  return filled;
}

Result<void> WriteAll(int fd, std::span<const std::byte> data, std::size_t* written) {
  while (!data.empty()) {
    const ssize_t n = RetryOnEintr([&] { return ::write(fd, data.data(), data.size()); });
    if (n < 0) return FailErrno();
    // Added to, not set, so the caller must start the count at zero.
    if (written != nullptr) *written += static_cast<std::size_t>(n);
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> WriteAll(int fd, std::string_view text) {
  return WriteAll(fd, std::as_bytes(std::span(text.data(), text.size())));
}

}  // namespace velmora
