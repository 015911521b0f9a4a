// An OpenSSL BIO that carries TLS records over any Connection.
//
// Reads fill a read-ahead buffer with one call to the connection, so that one receive feeds many
// records; the buffer starts small and doubles whenever a receive fills it, so a connection that
// sends little (or nothing, waiting in its handshake) costs little; writes collect in an output
// buffer, which likewise grows with what is written, and goes out when it is full, before the
// next read, and on Flush(), so that a large write leaves in few sends.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "transport/connection.h"
#include "transport/openssl_util.h"
#include "transport/tls_record_tracker.h"

namespace velmora::transport {

class ConnectionBIO {
 public:
  // Large enough that one receive on a fast link feeds a dozen full records.
  static constexpr std::size_t kMaxReadAhead = 256 * 1024;

  explicit ConnectionBIO(Connection& inner);
  ConnectionBIO(const ConnectionBIO&) = delete;
  ConnectionBIO& operator=(const ConnectionBIO&) = delete;

  // A new BIO that reads and writes through this object; this object must outlive it.
  Result<BIO*> MakeBIO();

  // While set, reads give only bytes already received and report "retry" instead of waiting.
  void SetNoWait(bool no_wait) { no_wait_ = no_wait; }
  bool HasBufferedInput() const { return in_pos_ < in_end_; }
  std::size_t ReadAheadSize() const { return in_.size(); }

  // Sends everything collected so far.
  Result<void> Flush();

  // The inner connection's failure that made the last BIO call fail, if any; cleared by taking.
  std::optional<Error> TakeError();
  // The peer ended the stream; `cleanly` tells whether it did so between two records.
  bool SawEnd() const { return ended_; }
  bool EndedCleanly() const { return ended_ && tracker_.AtRecordBoundary(); }

 private:
  static BIO_METHOD* Method();
  static int ReadCallback(BIO* bio, char* out, std::size_t want, std::size_t* got);
  static int WriteCallback(BIO* bio, const char* data, std::size_t len, std::size_t* done);
  static long CtrlCallback(BIO* bio, int cmd, long num, void* ptr);

  bool Read(BIO* bio, char* out, std::size_t want, std::size_t* got);
  bool FillInput();
  bool Write(const char* data, std::size_t len);

  Connection& inner_;
  std::vector<std::byte> in_;
  std::size_t in_pos_ = 0;
  std::size_t in_end_ = 0;
  std::vector<std::byte> out_;
  TLSRecordTracker tracker_;
  std::optional<Error> error_;
  bool ended_ = false;
  bool no_wait_ = false;
};

}  // namespace velmora::transport
