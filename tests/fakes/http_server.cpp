/*
 * Serves HTTP/1.x over plain TCP or TLS, handing each parsed request to a handler and writing back
 * the response it returns. An accept thread starts one thread per connection, and that thread
 * loops over reading, recording, handling and answering until either side wants to close. Stream
 * hides whether TLS is in use, and RequestReader cuts the byte stream into requests. The mutex
 * guards the request record, the connection count, the set of open sockets and the stop flag. The
 * destructor shuts the sockets down to unblock the threads, then joins the accept thread before
 * the connection threads.
 */
#include "fakes/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/fd_io.h"
#include "base/strings.h"
#include "transport/openssl_util.h"

namespace velmora::fakes {

// Names compare without regard to case and the first match wins. An absent header and an empty one
// look the same to the caller.
std::string HTTPRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualFoldAscii(key, name)) return value;
  }
  return "";
}

// Holds the one context from which each connection's SSL object is made; a plain server has no TLS
// object at all.
struct HTTPServer::TLS {
  transport::SSLCtxPtr ctx;
};

namespace {

std::unexpected<Error> FailSSL(std::string_view what) {
  return Fail(transport::OpensslError(what));
}

Result<transport::SSLCtxPtr> MakeServerContext(const TLSCertificate& cert) {
  transport::SSLCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) return FailSSL("create TLS context");
  // The memory BIOs read straight from the strings in cert without copying them, so cert has to
  // outlive them, as it does here.
  std::unique_ptr<BIO, decltype(&BIO_free)> cert_bio(
      BIO_new_mem_buf(cert.cert_pem.data(), static_cast<int>(cert.cert_pem.size())), &BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(
      BIO_new_mem_buf(cert.key_pem.data(), static_cast<int>(cert.key_pem.size())), &BIO_free);
  if (!cert_bio || !key_bio) return FailSSL("read PEM");
  X509* x509 = PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr);
  if (x509 == nullptr) return FailSSL("read certificate");
  const int cert_ok = SSL_CTX_use_certificate(ctx.get(), x509);
  // The context holds its own reference after a successful call, so ours is released whether or
  // not the call worked. The key below is handled the same way.
  X509_free(x509);
  if (cert_ok != 1) return FailSSL("use certificate");
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr);
  if (key == nullptr) return FailSSL("read key");
  // Set after the certificate, so OpenSSL also refuses a key that does not belong to it.
  const int key_ok = SSL_CTX_use_PrivateKey(ctx.get(), key);
  EVP_PKEY_free(key);
  if (key_ok != 1) return FailSSL("use key");
  return ctx;
}

// One accepted connection, plain or TLS.
class Stream {
 public:
  Stream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  // Frees the TLS state only, and SSL_free accepts null for a plain connection. The socket belongs
  // to ServeConnection, which closes it later.
  ~Stream() { SSL_free(ssl_); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Bytes read, 0 at the end of the stream or on any failure.
  std::size_t Read(char* buf, std::size_t size) {
    if (ssl_ != nullptr) {
      const int n = SSL_read(ssl_, buf, static_cast<int>(size));
      return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    const ssize_t n = RetryOnEintr([&] { return ::recv(fd_, buf, size, 0); });
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  bool WriteAll(std::string_view data) {
    while (!data.empty()) {
      ssize_t n;
      if (ssl_ != nullptr) {
        // Unlike the send below, this cannot pass MSG_NOSIGNAL, so it depends on Start having
        // SIGPIPE ignored.
        n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
      } else {
        n = RetryOnEintr([&] { return ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL); });
      }
      if (n <= 0) return false;
      // A write may take only part of the data; the loop goes on with what is left.
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_;
};

// Reads requests off a stream, keeping whatever arrived beyond the current one.
class RequestReader {
 public:
  explicit RequestReader(Stream& stream) : stream_(stream) {}

  // The next request, or nothing when the stream ended or the request was malformed.
  std::optional<HTTPRequest> Next(const std::function<void()>& on_expect_continue) {
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return std::nullopt;
    }
    HTTPRequest request;
    // A view into buffer_, so everything needed from it must be copied into the request before the
    // erase below.
    std::string_view head(buffer_.data(), end);
    const std::size_t line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = line.rfind(' ');
    // The target lies between the first and the last space. For "GET /a HTTP/1.1" these are at 3
    // and 6, which leaves two characters, "/a". A line with fewer than two spaces is malformed.
    if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
    request.method = std::string(line.substr(0, sp1));
    request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    version_ = std::string(line.substr(sp2 + 1));
    std::string_view rest =
        line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    while (!rest.empty()) {
      const std::size_t eol = rest.find("\r\n");
      std::string_view header = rest.substr(0, eol);
      rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
      const std::size_t colon = header.find(':');
      if (colon == std::string_view::npos) return std::nullopt;
      request.headers.emplace_back(std::string(header.substr(0, colon)),
                                   std::string(TrimSpace(header.substr(colon + 1))));
    }
    // Drops the head and the four bytes of the blank line that ends it; buffer_ now begins with
    // the body.
    buffer_.erase(0, end + 4);

    // Without a Content-Length the body counts as empty, and whatever follows is read as the next
    // request.
    std::size_t length = 0;
    if (const std::string text = request.Header("Content-Length"); !text.empty()) {
      try {
        // stoul throws when the text does not start with a number or the number is out of range;
        // both count as a malformed request.
        length = std::stoul(text);
      } catch (const std::exception&) {
        return std::nullopt;
      }
    }
    // Such a client may hold its body back until it sees the interim answer, so that must go out
    // before the loop below blocks waiting for the body.
    if (length > 0 && EqualFoldAscii(request.Header("Expect"), "100-continue")) {
      on_expect_continue();
    }
    while (buffer_.size() < length) {
      if (!Fill()) return std::nullopt;
    }
    request.body = buffer_.substr(0, length);
    // Bytes past the body stay buffered, so a client may send several requests without waiting for
    // answers.
    buffer_.erase(0, length);
    return request;
  }

  // Whether the connection stays open after answering `request`.
  bool KeepAlive(const HTTPRequest& request) const {
    // Uses the version noted by the latest Next(), so it must be asked before the following
    // request is read. HTTP/1.0 closes unless the client asks for keep-alive; other versions stay
    // open unless it asks for close.
    const std::string connection = request.Header("Connection");
    if (EqualFoldAscii(connection, "close")) return false;
    if (version_ == "HTTP/1.0") return EqualFoldAscii(connection, "keep-alive");
    return true;
  }

 private:
  bool Fill() {
    char chunk[16384];
    const std::size_t n = stream_.Read(chunk, sizeof chunk);
    // The end of the stream and a read error are not told apart; either makes Next() give up,
    // dropping a half-received request.
    if (n == 0) return false;
    buffer_.append(chunk, n);
    return true;
  }

  Stream& stream_;
  std::string buffer_;
  std::string version_;
};

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      // Other codes still get a phrase, so a test can use any status number.
      return "Status";
  }
}

// A response header "Connection: close" makes the server hang up after the response, as a
// real server would, so tests can send a body shorter than its Content-Length.
bool ClosesConnection(const HTTPResponse& response) {
  for (const auto& [name, value] : response.headers) {
    if (EqualFoldAscii(name, "Connection") && EqualFoldAscii(value, "close")) return true;
  }
  return false;
}

std::string FormatResponse(const HTTPResponse& response, bool keep_alive) {
  std::string out =
      fmt::format("HTTP/1.1 {} {}\r\n", response.status, ReasonPhrase(response.status));
  bool has_length = false;
  for (const auto& [name, value] : response.headers) {
    // A Content-Length set by the handler is sent as it stands, even if it disagrees with the
    // body. Otherwise the body's size is used, such as 3 for "abc".
    has_length = has_length || EqualFoldAscii(name, "Content-Length");
    out += fmt::format("{}: {}\r\n", name, value);
  }
  if (!has_length) out += fmt::format("Content-Length: {}\r\n", response.body.size());
  // Added only when the handler has not set it already, so the header is not sent twice.
  if (!keep_alive && !ClosesConnection(response)) out += "Connection: close\r\n";
  out += "\r\n";
  out += response.body;
  return out;
}

}  // namespace

Result<std::unique_ptr<HTTPServer>> HTTPServer::Start(Handler handler,
                                                      std::optional<TLSCertificate> tls,
                                                      std::string bind, std::uint16_t port) {
  // A client that hangs up while we answer must not kill the test process.
  std::signal(SIGPIPE, SIG_IGN);

  // The certificate is loaded before any socket exists, so a bad one fails without touching the
  // port.
  std::unique_ptr<TLS> tls_state;
  if (tls) {
    auto ctx = MakeServerContext(*tls);
    if (!ctx) return Fail(ctx.error());
    tls_state = std::make_unique<TLS>();
    tls_state->ctx = std::move(*ctx);
  }

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // Accepts dotted IPv4 addresses only; a host name or an IPv6 address is refused.
  if (inet_pton(AF_INET, bind.c_str(), &addr.sin_addr) != 1) {
    return Fail("invalid bind address {}", Quote(bind));
  }
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return FailErrno();
  // Lets a fixed port be bound again while connections of an earlier server linger in TIME_WAIT.
  const int one = 1;
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd.Get(), 64) != 0) {
    return FailWrap(Error::FromErrno(errno), "listen on {}:{}", bind, port);
  }
  // With port 0 the system picks one at bind, so the real number is read back into addr before the
  // server is built.
  socklen_t len = sizeof addr;
  ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &len);
  return std::unique_ptr<HTTPServer>(new HTTPServer(std::move(handler), std::move(fd),
                                                    ntohs(addr.sin_port), std::move(tls_state)));
}

HTTPServer::HTTPServer(Handler handler, UniqueFd listen_fd, std::uint16_t port,
                       std::unique_ptr<TLS> tls)
    : handler_(std::move(handler)),
      listen_fd_(std::move(listen_fd)),
      port_(port),
      tls_(std::move(tls)) {
  // Started in the body rather than the initializer list, so every member AcceptLoop touches
  // exists whatever their order of declaration.
  accept_thread_ = std::jthread([this] { AcceptLoop(); });
}

HTTPServer::~HTTPServer() {
  {
    // The flag is set before the sockets are shut down, so an accept thread woken by the shutdown
    // sees it and leaves.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Shutting the sockets down wakes the threads blocked in accept, recv and SSL_read.
    ::shutdown(listen_fd_.Get(), SHUT_RDWR);
    for (const int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  stopped_cv_.notify_all();
  // Joined first, because this thread is what adds to connection_threads_. Both joins happen
  // without the mutex, which the threads need to finish.
  if (accept_thread_.joinable()) accept_thread_.join();
  connection_threads_.clear();  // joins; only the accept thread added to the list
}

std::vector<HTTPRequest> HTTPServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t HTTPServer::AcceptedConnections() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

void HTTPServer::AcceptLoop() {
  for (;;) {
    UniqueFd fd(RetryOnEintr(
        [this] { return ::accept4(listen_fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC); }));
    // Saved at once, since locking the mutex may overwrite errno.
    const int accept_errno = errno;
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    if (!fd) {
      // The client gave up before it was accepted; the listener still works. Other errors end the
      // loop, and no more connections are taken.
      if (accept_errno == ECONNABORTED) continue;
      return;
    }
    // Entered before the connection's thread starts and under the same lock as the stopping_
    // check, so the destructor sees every socket that has a thread.
    open_fds_.insert(fd.Get());
    // Numbers start at 1, and all requests on one connection carry the same number, which shows a
    // test when a connection was reused.
    const std::size_t number = ++accepted_;
    connection_threads_.emplace_back(
        [this, fd = std::move(fd), number]() mutable { ServeConnection(std::move(fd), number); });
  }
}

// Keeps a never_answer connection open and silent until the server is destroyed; the client sees
// no response bytes.
void HTTPServer::HoldUntilStopped() {
  std::unique_lock lock(mutex_);
  stopped_cv_.wait(lock, [this] { return stopping_; });
}

void HTTPServer::ServeConnection(UniqueFd owned_fd, std::size_t number) {
  const int fd = owned_fd.Get();
  SSL* ssl = nullptr;
  bool ready = true;
  if (tls_) {
    ssl = SSL_new(tls_->ctx.get());
    // A failed handshake, for instance by a client that rejects the certificate, skips the request
    // loop, so it counts as an accepted connection but records no request.
    ready = ssl != nullptr && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1;
    transport::ClearOpensslErrors();
  }
  if (ready) {
    // The stream takes over ssl and frees it when this block ends, before the socket is closed
    // below. The else branch frees it when no stream was made.
    Stream stream(fd, ssl);
    RequestReader reader(stream);
    for (;;) {
      auto request = reader.Next([&] { stream.WriteAll("HTTP/1.1 100 Continue\r\n\r\n"); });
      if (!request) break;
      request->connection = number;
      {
        std::lock_guard lock(mutex_);
        // Recorded before the handler runs, so a client that has its answer can find the request
        // in Requests().
        requests_.push_back(*request);
      }
      // Runs on the connection's thread without the mutex, so handlers may call Requests() but can
      // run at the same time for different connections and must guard what they share.
      const HTTPResponse response = handler_(*request);
      if (response.never_answer) {
        HoldUntilStopped();
        break;
      }
      // Either side can end the connection: the request through its version and Connection header,
      // or the response by carrying "Connection: close".
      const bool keep_alive = reader.KeepAlive(*request) && !ClosesConnection(response);
      if (!stream.WriteAll(FormatResponse(response, keep_alive)) || !keep_alive) break;
    }
  } else {
    SSL_free(ssl);
  }
  std::lock_guard lock(mutex_);
  // Closed under the lock, so that the destructor never shuts down a number reused meanwhile.
  open_fds_.erase(fd);
  owned_fd.Reset();
}

}  // namespace velmora::fakes
