#include "transport/tls_connection.h"

#include <openssl/err.h>

#include <climits>

namespace velmora::transport {
namespace {

// How long close() may spend handing close_notify to a peer that does not read.
constexpr auto kCloseNotifyLimit = std::chrono::seconds(5);

Error closedError() {
  return Error("use of closed network connection", ErrorKind::closed);
}

}  // namespace

TlsConnection::TlsConnection(std::unique_ptr<Connection> raw)
    : inner_(std::move(raw)), bio_(*inner_) {}

TlsConnection::~TlsConnection() {
  close();
}

Result<std::unique_ptr<TlsConnection>> TlsConnection::handshake(
    std::unique_ptr<Connection> raw, SSL_CTX* context, Role role,
    std::optional<std::chrono::milliseconds> handshake_limit) {
  std::unique_ptr<TlsConnection> conn(new TlsConnection(std::move(raw)));
  if (auto done = conn->runHandshake(context, role, handshake_limit); !done) {
    conn->inner_->close();
    return failWrap(done.error(), "tls handshake");
  }
  return conn;
}

Result<void> TlsConnection::runHandshake(SSL_CTX* context, Role role,
                                         std::optional<std::chrono::milliseconds> limit) {
  clearOpensslErrors();
  ssl_.reset(SSL_new(context));
  if (!ssl_) return fail(opensslError("create TLS state"));
  auto bio = bio_.makeBio();
  if (!bio) return fail(bio.error());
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

  if (limit) bio_.armDeadlineOnFirstByte(*limit);
  const int ret = SSL_do_handshake(ssl_.get());
  std::optional<Error> error;
  if (ret != 1) error = failure(ret, "handshake");
  // Sends our last flight, or the alert that tells the peer why the handshake failed.
  auto flushed = bio_.flush();
  if (limit) inner_->setDeadline(std::nullopt);
  if (error) return fail(*error);
  if (!flushed) return fail(flushed.error());
  return {};
}

Error TlsConnection::failure(int ret, std::string_view what) {
  const int code = SSL_get_error(ssl_.get(), ret);
  if (auto inner = bio_.takeError()) {
    clearOpensslErrors();
    return closed_.load() ? closedError() : *inner;
  }
  if (closed_.load()) {
    clearOpensslErrors();
    return closedError();
  }
  if (bio_.sawEnd() || code == SSL_ERROR_ZERO_RETURN) {
    clearOpensslErrors();
    if (!bio_.sawEnd() || bio_.endedCleanly()) return Error("EOF", ErrorKind::end_of_stream);
    return Error("unexpected EOF inside a TLS record", ErrorKind::unexpected_end);
  }
  return opensslError(what);
}

std::size_t TlsConnection::readBuffered(std::span<std::byte> buf) {
  std::size_t total = 0;
  bio_.setNoWait(true);
  while (total < buf.size() && (SSL_pending(ssl_.get()) > 0 || bio_.hasBufferedInput())) {
    std::size_t n = 0;
    if (SSL_read_ex(ssl_.get(), buf.data() + total, buf.size() - total, &n) != 1) {
      // Anything but "would wait" shows again, with its proper error, on the next read.
      clearOpensslErrors();
      break;
    }
    total += n;
  }
  bio_.setNoWait(false);
  return total;
}

Result<std::size_t> TlsConnection::read(std::span<std::byte> buf) {
  std::lock_guard lock(io_mutex_);
  if (closed_.load()) return fail(closedError());
  if (read_end_) return fail(*read_end_);
  if (buf.empty()) return 0;
  std::size_t n = 0;
  const int ret = SSL_read_ex(ssl_.get(), buf.data(), buf.size(), &n);
  if (ret != 1) {
    Error error = failure(ret, "tls read");
    if (error.is(ErrorKind::end_of_stream) || error.is(ErrorKind::unexpected_end)) {
      read_end_ = error;
    }
    return fail(std::move(error));
  }
  // One call to SSL_read gives at most one record; take the rest of what already arrived so a
  // large buffer fills in one call.
  n += readBuffered(buf.subspan(n));
  return n;
}

Result<void> TlsConnection::write(std::span<const std::byte> data) {
  std::lock_guard lock(io_mutex_);
  if (closed_.load()) return fail(closedError());
  if (data.empty()) return {};
  std::size_t written = 0;
  if (SSL_write_ex(ssl_.get(), data.data(), data.size(), &written) != 1) {
    return fail(failure(0, "tls write"));
  }
  if (auto flushed = bio_.flush(); !flushed) {
    return fail(closed_.load() ? closedError() : flushed.error());
  }
  return {};
}

void TlsConnection::close() {
  if (closed_.exchange(true)) return;
  // A read or write under way in another thread owns the TLS state; it is unblocked by closing
  // the inner connection, and the peer then sees the plain end of the stream.
  if (std::unique_lock lock(io_mutex_, std::try_to_lock);
      lock.owns_lock() && ssl_ && SSL_is_init_finished(ssl_.get())) {
    inner_->setDeadline(Clock::now() + kCloseNotifyLimit);
    if (SSL_shutdown(ssl_.get()) >= 0) (void)bio_.flush();
    clearOpensslErrors();
  }
  inner_->close();
}

int TlsConnection::protocolVersion() const {
  return SSL_version(ssl_.get());
}

std::vector<std::byte> TlsConnection::peerCertificateDer() const {
  X509Ptr cert(SSL_get1_peer_certificate(ssl_.get()));
  if (!cert) return {};
  return encodeCertificateDer(cert.get()).value_or(std::vector<std::byte>{});
}

}  // namespace velmora::transport
