#include "transport/tls_bio.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace velmora::transport {
namespace {

// Room for a client's first handshake flight.
constexpr std::size_t kInitialReadAhead = 4 * 1024;
constexpr std::size_t kOutputFlushSize = 256 * 1024;

ConnectionBIO& Self(BIO* bio) {
  return *static_cast<ConnectionBIO*>(BIO_get_data(bio));
}

}  // namespace

// The output buffer is not reserved for bulk: it grows with what is written, so that a peer that
// never gets past its handshake costs a few KiB, not a quarter of a MiB of the allocator's.
ConnectionBIO::ConnectionBIO(Connection& inner) : inner_(inner), in_(kInitialReadAhead) {}

BIO_METHOD* ConnectionBIO::Method() {
  static const BIOMethodPtr kMethod = [] {
    BIOMethodPtr m(BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "velmora connection"));
    if (m && BIO_meth_set_read_ex(m.get(), &ReadCallback) &&
        BIO_meth_set_write_ex(m.get(), &WriteCallback) &&
        BIO_meth_set_ctrl(m.get(), &CtrlCallback)) {
      return m;
    }
    return BIOMethodPtr();
  }();
  return kMethod.get();
}

Result<BIO*> ConnectionBIO::MakeBIO() {
  BIO_METHOD* method = ConnectionBIO::Method();
  if (!method) return Fail(OpensslError("create connection BIO method"));
  BIO* bio = BIO_new(method);
  if (!bio) return Fail(OpensslError("create connection BIO"));
  BIO_set_data(bio, this);
  BIO_set_init(bio, 1);
  return bio;
}

std::optional<Error> ConnectionBIO::TakeError() {
  return std::exchange(error_, std::nullopt);
}

Result<void> ConnectionBIO::Flush() {
  if (out_.empty()) return {};
  auto sent = inner_.Write(out_);
  out_.clear();
  return sent;
}

int ConnectionBIO::ReadCallback(BIO* bio, char* out, std::size_t want, std::size_t* got) {
  return Self(bio).Read(bio, out, want, got) ? 1 : 0;
}

int ConnectionBIO::WriteCallback(BIO* bio, const char* data, std::size_t len, std::size_t* done) {
  BIO_clear_retry_flags(bio);
  if (!Self(bio).Write(data, len)) return 0;
  *done = len;
  return 1;
}

long ConnectionBIO::CtrlCallback(BIO* bio, int cmd, long, void*) {
  ConnectionBIO& me = Self(bio);
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      if (auto flushed = me.Flush(); !flushed) {
        me.error_ = flushed.error();
        return 0;
      }
      return 1;
    case BIO_CTRL_EOF:
      return me.ended_ && !me.HasBufferedInput() ? 1 : 0;
    case BIO_CTRL_PENDING:
      return static_cast<long>(me.in_end_ - me.in_pos_);
    case BIO_CTRL_WPENDING:
      return static_cast<long>(me.out_.size());
    default:
      return 0;
  }
}

bool ConnectionBIO::Read(BIO* bio, char* out, std::size_t want, std::size_t* got) {
  BIO_clear_retry_flags(bio);
  if (!HasBufferedInput()) {
    if (no_wait_) {
      BIO_set_retry_read(bio);
      return false;
    }
    if (!FillInput()) return false;
  }
  const std::size_t n = std::min(want, in_end_ - in_pos_);
  std::memcpy(out, in_.data() + in_pos_, n);
  in_pos_ += n;
  *got = n;
  return true;
}

bool ConnectionBIO::FillInput() {
  // The peer may be waiting for what we wrote before it answers.
  if (auto flushed = Flush(); !flushed) {
    error_ = flushed.error();
    return false;
  }
  if (ended_) return false;
  // The last receive filled the buffer, so more was waiting: this one may take twice as much.
  // Everything in the buffer has been consumed by now, so nothing needs to move.
  if (in_end_ == in_.size() && in_.size() < kMaxReadAhead) {
    in_ = std::vector<std::byte>(in_.size() * 2);
  }
  auto n = inner_.Read(in_);
  if (!n) {
    if (n.error().Is(ErrorKind::end_of_stream)) {
      ended_ = true;
    } else {
      error_ = n.error();
    }
    return false;
  }
  tracker_.Feed(std::span(in_).first(*n));
  in_pos_ = 0;
  in_end_ = *n;
  return true;
}

bool ConnectionBIO::Write(const char* data, std::size_t len) {
  const auto* bytes = reinterpret_cast<const std::byte*>(data);
  out_.insert(out_.end(), bytes, bytes + len);
  if (out_.size() < kOutputFlushSize) return true;
  if (auto flushed = Flush(); !flushed) {
    error_ = flushed.error();
    return false;
  }
  return true;
}

}  // namespace velmora::transport
