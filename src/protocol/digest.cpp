#include "protocol/digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/fd_io.h"
#include "base/strings.h"
#include "base/unique_fd.h"

namespace velmora::protocol {
namespace {

// Fetched once: an implicit fetch on every initialisation would cost a provider lookup per
// file, which shows when thousands of small files arrive.
const EVP_MD* SHA256Algorithm() {
  static EVP_MD* const kMd = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return kMd;
}

void InitOrDie(EVP_MD_CTX* ctx) {
  // Fails only without memory or without the default provider; no digest is possible then.
  if (ctx == nullptr || EVP_DigestInit_ex2(ctx, SHA256Algorithm(), nullptr) != 1) std::abort();
}

constexpr std::size_t kHashBufferSize = 64 * 1024;

}  // namespace

SHA256::SHA256() : ctx_(EVP_MD_CTX_new()) {
  InitOrDie(ctx_);
}

SHA256::~SHA256() {
  EVP_MD_CTX_free(ctx_);
}

void SHA256::Update(std::span<const std::byte> data) {
  EVP_DigestUpdate(ctx_, data.data(), data.size());
}

std::string SHA256::FinishHex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_, digest.data(), &len);
  InitOrDie(ctx_);
  std::string out;
  AppendHex(out, std::span(digest.data(), len));
  return out;
}

Result<std::string> HashFileDescriptor(int fd) {
  std::vector<std::byte> buffer(kHashBufferSize);
  SHA256 sha;
  for (;;) {
    auto n = ReadSome(fd, buffer);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    sha.Update(std::span(buffer).first(*n));
  }
  return sha.FinishHex();
}

Result<std::string> HashFile(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return FailWrap(Error::FromErrno(errno), "open {}", path);
  auto digest = HashFileDescriptor(fd.Get());
  if (!digest) return FailWrap(digest.error(), "read {}", path);
  return digest;
}

}  // namespace velmora::protocol
