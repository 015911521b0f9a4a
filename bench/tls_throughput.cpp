// Pushes bytes through a TLS client and the host's TLS server over loopback TCP, one thread
// each, and prints the rate at which the server side receives them. With --sha256 the server
// also hashes what it receives, as the host does with every file. The receiving thread's own
// CPU time is printed too: on a machine shared with other work it says more than the wall clock.
//
//   tls_throughput [--mib N] [--sha256]
#include <openssl/evp.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "transport/tcp.h"
#include "transport/tls.h"

namespace {

using namespace velmora;
using namespace velmora::transport;

constexpr std::size_t kChunk = 1024 * 1024;

struct Received {
  std::size_t bytes = 0;
  Clock::time_point first{};
  Clock::time_point last{};
  double cpu_seconds = 0;
};

double ThreadCPUSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

Result<Received> Receive(TCPListener& listener, const TLSIdentity& identity, bool hash) {
  auto raw = listener.Accept();
  if (!raw) return Fail(raw.error());
  auto tls = WrapServerTLS(std::move(*raw), identity);
  if (!tls) return Fail(tls.error());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr);
  std::vector<std::byte> buf(kChunk);
  Received got;
  const double cpu_start = ThreadCPUSeconds();
  for (;;) {
    auto n = (*tls)->Read(buf);
    if (!n) {
      if (n.error().Is(ErrorKind::end_of_stream)) break;
      return Fail(n.error());
    }
    if (got.bytes == 0) got.first = Clock::now();
    got.bytes += *n;
    if (hash) EVP_DigestUpdate(sha.get(), buf.data(), *n);
  }
  got.last = Clock::now();
  got.cpu_seconds = ThreadCPUSeconds() - cpu_start;
  return got;
}

Result<void> Send(std::uint16_t port, std::size_t total) {
  auto raw = DialTCP(fmt::format("127.0.0.1:{}", port), std::chrono::seconds(5));
  if (!raw) return Fail(raw.error());
  auto tls = WrapClientTLS(std::move(*raw));
  if (!tls) return Fail(tls.error());
  std::vector<std::byte> chunk(kChunk, std::byte{0x5a});
  for (std::size_t sent = 0; sent < total; sent += chunk.size()) {
    if (auto ok = (*tls)->Write(chunk); !ok) return ok;
  }
  (*tls)->Close();
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = 1024;
  bool hash = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--sha256") == 0) {
      hash = true;
    } else if (std::strcmp(argv[i], "--mib") == 0 && i + 1 < argc) {
      mib = std::stoul(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--mib N] [--sha256]\n", argv[0]);
      return 2;
    }
  }
  auto identity = GenerateInMemoryTLSCert();
  auto listener = TCPListener::Listen("127.0.0.1:0");
  if (!identity || !listener) {
    std::fprintf(stderr, "setup failed\n");
    return 1;
  }
  auto received =
      std::async(std::launch::async, [&] { return Receive(*listener, *identity, hash); });
  auto sent = Send(listener->Port(), mib * kChunk);
  auto got = received.get();
  if (!sent || !got) {
    std::fprintf(stderr, "transfer failed: %s\n",
                 (!sent ? sent.error() : got.error()).Text().c_str());
    return 1;
  }
  const double seconds = std::chrono::duration<double>(got->last - got->first).count();
  const double mb = static_cast<double>(got->bytes) / 1e6;
  std::printf("%zu MiB in %.3f s: %.0f MB/s%s; receiver used %.3f s CPU: %.0f MB per CPU second\n",
              got->bytes / kChunk, seconds, mb / seconds, hash ? " (with SHA-256)" : "",
              got->cpu_seconds, mb / got->cpu_seconds);
  return 0;
}
