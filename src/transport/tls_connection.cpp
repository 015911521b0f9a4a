#include "transport/tls_connection.h"

#include <openssl/err.h>

#include <climits>

namespace velmora::transport {
namespace {

// How long Close() may spend handing close_notify to a peer that does not read.
constexpr auto kCloseNotifyLimit = std::chrono::seconds(5);

Error ClosedError() {
  return Error("use of closed network connection", ErrorKind::closed);
}

}  // namespace

TLSConnection::TLSConnection(std::unique_ptr<Connection> raw)
    : inner_(std::move(raw)), bio_(*inner_) {}

TLSConnection::~TLSConnection() {
  Close();
}

Result<std::unique_ptr<TLSConnection>> TLSConnection::Handshake(std::unique_ptr<Connection> raw,
                                                                SSL_CTX* context, Role role) {
  std::unique_ptr<TLSConnection> conn(new TLSConnection(std::move(raw)));
  if (auto done = conn->RunHandshake(context, role); !done) {
    conn->inner_->Close();
    return FailWrap(done.error(), "tls handshake");
  }
  return conn;
}

Result<void> TLSConnection::RunHandshake(SSL_CTX* context, Role role) {
  ClearOpensslErrors();
  ssl_.reset(SSL_new(context));
  if (!ssl_) return Fail(OpensslError("create TLS state"));
  auto bio = bio_.MakeBIO();
  if (!bio) return Fail(bio.error());
  SSL_set_bio(ssl_.get(), *bio, *bio);
  // A peer that ends the stream without close_notify is told apart by the record tracker;
  // without this option OpenSSL would also refuse to write afterwards, and a session still
  // answers a client that has finished sending.
  SSL_set_options(ssl_.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  if (role == Role::server) {
    SSL_set_accept_state(ssl_.get());
  } else {
    SSL_set_connect_state(ssl_.get());
  }

  const int ret = SSL_do_handshake(ssl_.get());
  std::optional<Error> error;
  if (ret != 1) error = Failure(ret, "handshake");
  // Sends our last flight, or the alert that tells the peer why the handshake failed.
  auto flushed = bio_.Flush();
  if (error) return Fail(*error);
  if (!flushed) return Fail(flushed.error());
  return {};
}

Error TLSConnection::Failure(int ret, std::string_view what) {
  const int code = SSL_get_error(ssl_.get(), ret);
  if (auto inner = bio_.TakeError()) {
    ClearOpensslErrors();
    return closed_.load() ? ClosedError() : *inner;
  }
  if (closed_.load()) {
    ClearOpensslErrors();
    return ClosedError();
  }
  if (bio_.SawEnd() || code == SSL_ERROR_ZERO_RETURN) {
    ClearOpensslErrors();
    if (!bio_.SawEnd() || bio_.EndedCleanly()) return Error("EOF", ErrorKind::end_of_stream);
    return Error("unexpected EOF inside a TLS record", ErrorKind::unexpected_end);
  }
  return OpensslError(what);
}

std::size_t TLSConnection::ReadBuffered(std::span<std::byte> buf) {
  std::size_t total = 0;
  bio_.SetNoWait(true);
  while (total < buf.size() && (SSL_pending(ssl_.get()) > 0 || bio_.HasBufferedInput())) {
    std::size_t n = 0;
    if (SSL_read_ex(ssl_.get(), buf.data() + total, buf.size() - total, &n) != 1) {
      // Anything but "would wait" shows again, with its proper error, on the next read.
      ClearOpensslErrors();
      break;
    }
    total += n;
  }
  bio_.SetNoWait(false);
  return total;
}

Result<std::size_t> TLSConnection::Read(std::span<std::byte> buf) {
  std::lock_guard lock(io_mutex_);
  if (closed_.load()) return Fail(ClosedError());
  if (read_end_) return Fail(*read_end_);
  if (buf.empty()) return 0;
  std::size_t n = 0;
  const int ret = SSL_read_ex(ssl_.get(), buf.data(), buf.size(), &n);
  if (ret != 1) {
    Error error = Failure(ret, "tls read");
    if (error.Is(ErrorKind::end_of_stream) || error.Is(ErrorKind::unexpected_end)) {
      read_end_ = error;
    }
    return Fail(std::move(error));
  }
  // One call to SSL_read gives at most one record; take the rest of what already arrived so a
  // large buffer fills in one call.
  n += ReadBuffered(buf.subspan(n));
  return n;
}

Result<void> TLSConnection::Write(std::span<const std::byte> data) {
  std::lock_guard lock(io_mutex_);
  if (closed_.load()) return Fail(ClosedError());
  if (data.empty()) return {};
  std::size_t written = 0;
  if (SSL_write_ex(ssl_.get(), data.data(), data.size(), &written) != 1) {
    return Fail(Failure(0, "tls write"));
  }
  if (auto flushed = bio_.Flush(); !flushed) {
    return Fail(closed_.load() ? ClosedError() : flushed.error());
  }
  return {};
}

void TLSConnection::Close() {
  if (closed_.exchange(true)) return;
  // A read or write under way in another thread owns the TLS state; it is unblocked by closing
  // the inner connection, and the peer then sees the plain end of the stream.
  if (std::unique_lock lock(io_mutex_, std::try_to_lock);
      lock.owns_lock() && ssl_ && SSL_is_init_finished(ssl_.get())) {
    inner_->SetDeadline(Clock::now() + kCloseNotifyLimit);
    if (SSL_shutdown(ssl_.get()) >= 0) (void)bio_.Flush();
    ClearOpensslErrors();
  }
  inner_->Close();
}

int TLSConnection::ProtocolVersion() const {
  return SSL_version(ssl_.get());
}

std::vector<std::byte> TLSConnection::PeerCertificateDer() const {
  X509Ptr cert(SSL_get1_peer_certificate(ssl_.get()));
  if (!cert) return {};
  return EncodeCertificateDer(cert.get()).value_or(std::vector<std::byte>{});
}

}  // namespace velmora::transport
