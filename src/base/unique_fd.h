// An owned file descriptor, closed by its destructor; moved, never copied.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/error.h"

namespace velmora {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

  // Hands the descriptor to a new owner; this one is then empty.
  int Release() { return std::exchange(fd_, -1); }

  // Closes now and reports a failing close, which on some file systems is where a lost write
  // first shows. The descriptor is gone either way.
  Result<void> Close() {
    if (::close(Release()) != 0) return FailErrno();
    return {};
  }

 private:
  int fd_ = -1;
};

}  // namespace velmora
