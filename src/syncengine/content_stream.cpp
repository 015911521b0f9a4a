#include "syncengine/content_stream.h"

#include <algorithm>

#include "base/fd_io.h"

namespace velmora::syncengine {
namespace {

// Large enough that draining a big refused file costs few reads, small enough for any stack.
constexpr std::size_t kDrainBufferSize = 64 * 1024;

}  // namespace

FileContent::FileContent(Reader& stream, std::int64_t size)
    : stream_(stream), size_(std::max<std::int64_t>(size, 0)) {}

Result<std::size_t> FileContent::Read(std::span<std::byte> buf) {
  if (stream_failure_) return Fail(*stream_failure_);
  if (AtEnd()) return Fail(Error("end of the file's content", ErrorKind::end_of_stream));
  const auto left = static_cast<std::uint64_t>(size_ - taken_);
  auto n =
      stream_.Read(buf.first(static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()))));
  if (!n) {
    stream_failure_ = n.error();
    return n;
  }
  taken_ += static_cast<std::int64_t>(*n);
  return n;
}

void FileContent::Drain() {
  std::byte scratch[kDrainBufferSize];
  while (!AtEnd()) {
    if (!Read(scratch)) return;
  }
}

Filled FillFrom(FileContent& content, std::span<std::byte> buffer) {
  Filled out;
  while (out.size < buffer.size() && !content.AtEnd()) {
    auto n = content.Read(buffer.subspan(out.size));
    if (!n) {
      out.error = std::move(n.error());
      break;
    }
    out.size += *n;
  }
  return out;
}

Result<void> HashAndWrite(std::span<const std::byte> data, int fd, protocol::SHA256& sha,
                          std::int64_t& written) {
  sha.Update(data);
  std::size_t reached = 0;
  auto w = WriteAll(fd, data, &reached);
  written += static_cast<std::int64_t>(reached);
  return w;
}

CopyOutcome CopyContent(FileContent& content, int fd, std::span<std::byte> buffer,
                        protocol::SHA256& sha) {
  CopyOutcome out;
  while (!content.AtEnd()) {
    Filled filled = FillFrom(content, buffer);
    // What did arrive before a stream failure is still written, so that the count of copied
    // bytes in the error tells the client how far the content got.
    auto w = HashAndWrite(std::span(buffer).first(filled.size), fd, sha, out.written);
    if (filled.error) {
      out.error = std::move(filled.error);
      return out;
    }
    if (!w) {
      out.error = std::move(w.error());
      return out;
    }
  }
  return out;
}

}  // namespace velmora::syncengine
