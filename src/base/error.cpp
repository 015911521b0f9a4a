/*
 * Answers questions about a chain of errors by walking it from the outermost one down through
 * cause_ until the pointer is null.
 */
#include "base/error.h"

#include <cerrno>
#include <cstring>

namespace velmora {

Error Error::FromErrno(int sys_errno) {
  ErrorKind kind = ErrorKind::other;
  // EAGAIN is also what a socket read or write reports when its time limit expires.
  if (sys_errno == ETIMEDOUT || sys_errno == EAGAIN) kind = ErrorKind::timeout;
  return Error(std::strerror(sys_errno), kind, sys_errno);
}

std::string Error::Text() const {
  std::string out = message_;
  for (const Error* c = cause_.get(); c != nullptr; c = c->cause_.get()) {
    out += ": ";
    out += c->message_;
  }
  return out;
}

bool Error::Is(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

int Error::ErrnoValue() const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    // Zero means unset, so the search goes deeper.
    if (e->errno_ != 0) return e->errno_;
  }
  return 0;
}

}  // namespace velmora
