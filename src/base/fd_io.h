// Reading and writing whole buffers through a file descriptor.
//
// A system call that a signal interrupts fails with EINTR and must simply be made again, and a
// write may take fewer bytes than it was given; every read and write loop in the host needs
// both, so they are written once, here.
#pragma once

#include <cerrno>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>

#include "base/error.h"

namespace velmora {

// Makes the system call `call` again for as long as it fails with EINTR, and returns its
// result (with errno as the call left it).
template <class Call>
auto RetryOnEintr(Call&& call) -> std::invoke_result_t<Call&> {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// One read of up to `buffer.size()` bytes: how many arrived, 0 at the end of the file.
Result<std::size_t> ReadSome(int fd, std::span<std::byte> buffer);

// Reads until `buffer` is full or the file ends: the number of bytes read, short only at the
// end of the file.
Result<std::size_t> ReadFull(int fd, std::span<std::byte> buffer);

// Writes all of `data`. `written`, when given, counts the bytes that reached `fd`, also when a
// later write fails.
Result<void> WriteAll(int fd, std::span<const std::byte> data, std::size_t* written = nullptr);
Result<void> WriteAll(int fd, std::string_view text);

}  // namespace velmora
