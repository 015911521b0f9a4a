/*
 * Walks a byte stream record by record, collecting five header bytes and then counting down the
 * body; the state outlives each call, so input may be split anywhere.
 */
#include "transport/tls_record_tracker.h"

#include <algorithm>

namespace velmora::transport {

void TLSRecordTracker::Feed(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    if (body_left_ > 0) {
      const std::size_t take = std::min(body_left_, bytes.size());
      body_left_ -= take;
      bytes = bytes.subspan(take);
      continue;
    }
    header_[header_have_++] = bytes.front();
    bytes = bytes.subspan(1);
    if (header_have_ == kHeaderSize) {
      // The length is big-endian: bytes 1 and 2 give 258. With a length of zero the next byte
      // starts a new header.
      body_left_ = (std::to_integer<std::size_t>(header_[3]) << 8) |
                   std::to_integer<std::size_t>(header_[4]);
      header_have_ = 0;
    }
  }
}

}  // namespace velmora::transport
