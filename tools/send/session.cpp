#include "session.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <unordered_map>

#include "base/fd_io.h"
#include "base/strings.h"
#include "frame_output.h"
#include "protocol/auth_proof.h"
#include "protocol/codec.h"

namespace velmora::send {
namespace {

using protocol::MsgType;

// How long the host may take over its bookkeeping after the summary before the client stops
// waiting for it to close.
constexpr auto kCloseWait = std::chrono::seconds(15);

// The host closes the connection once it is done with the session: the sync recorded and its
// session lock released. Returning only then means that a sync started right after this one
// finds the host free rather than busy. However the wait ends, the summary stands.
void WaitForClose(transport::Connection& connection) {
  connection.SetDeadline(transport::Clock::now() + kCloseWait);
  std::byte scratch[256];
  while (connection.Read(scratch)) {
  }
}

// Reads the answer to the hello. A busy host sends an error frame in its place, and may have
// closed the connection before the hello arrived; its refusal is still there to be read and
// says more than the failed send, which is reported only when no answer came.
Result<protocol::AuthResponseMessage> ReadAdmission(transport::Connection& connection,
                                                    const Result<void>& hello_sent) {
  auto frame = protocol::ReadFrame(connection);
  if (!frame) {
    if (!hello_sent) return FailWrap(hello_sent.error(), "send the hello");
    return FailWrap(frame.error(), "read the host's admission");
  }
  if (frame->type == static_cast<std::uint8_t>(MsgType::MsgError)) {
    protocol::ErrorMessage error;
    (void)protocol::DecodeJSON(frame->payload, error);
    return Fail("the host refused the session: {}", error.message);
  }
  if (auto ok = protocol::CheckFrameType(*frame, MsgType::MsgAuthResponse); !ok) {
    return FailWrap(ok.error(), "protocol error");
  }
  protocol::AuthResponseMessage answer;
  if (auto ok = protocol::DecodeJSON(frame->payload, answer); !ok) {
    return FailWrap(ok.error(), "protocol error in the host's admission");
  }
  if (!answer.success) return Fail("the host refused the session: {}", answer.error_message);
  return answer;
}

Result<void> SendManifest(Writer& writer, const protocol::ManifestMessage& manifest) {
  const std::string json = protocol::EncodeJSON(manifest);
  if (json.size() + 1 > protocol::kMaxFrameLength) {
    return Fail(
        "the folder's manifest takes {} bytes, more than the {} the host accepts in one "
        "session; sync smaller folders",
        json.size(), protocol::kMaxFrameLength - 1);
  }
  return protocol::WriteFrame(writer, MsgType::MsgManifest, std::as_bytes(std::span(json)));
}

// The most bytes the host's ack for `rel_path` can take: JSON escapes a byte of the path into at
// most six, the error text names the path once more in quotes (a byte escaped into at most
// five there), and the rest of the text is short: digests, an operating system's message.
std::size_t AnswerBound(std::string_view rel_path) {
  constexpr std::size_t kFixedPart = 512;
  return kFixedPart + 11 * rel_path.size();
}

// A file sent whose acknowledgement is still to come.
struct PendingAck {
  std::string rel_path;
  std::string local_note;  // what went wrong on this side while it was sent, if anything
  std::size_t answer_bound = AnswerBound(rel_path);
};

class Transfer {
 public:
  Transfer(transport::Connection& connection, const SessionSettings& settings,
           TransferObserver& observer, SessionOutcome& outcome)
      : connection_(connection),
        settings_(settings),
        observer_(observer),
        outcome_(outcome),
        output_(connection, settings.output_buffer) {}

  Result<void> Run(const SessionRequest& request) {
    // A re-sync of a large folder often wants nothing: then no index of the manifest is built.
    std::unordered_map<std::string_view, const protocol::FileEntry*> by_path;
    if (!outcome_.plan.files_to_download.empty()) {
      by_path.reserve(request.manifest.files.size());
      for (const auto& entry : request.manifest.files) by_path.emplace(entry.rel_path, &entry);
    }
    std::vector<protocol::FileEntry> wanted;
    for (const auto& path : outcome_.plan.files_to_download) {
      const auto found = by_path.find(path);
      if (found == by_path.end()) {
        outcome_.failed.push_back({path, "the host asked for a file that is not in this folder"});
        observer_.FileAnswered();
        continue;
      }
      wanted.push_back(*found->second);
    }

    FileFeed feed(request.root, std::move(wanted), settings_.feed);
    while (auto file = feed.Next()) {
      if (!file->error.empty()) {
        outcome_.failed.push_back({file->header.rel_path, file->error});
        observer_.FileAnswered();
        continue;
      }
      if (auto sent = SendFile(*file); !sent) return sent;
      if (pending_.size() >= settings_.window || pending_answer_bytes_ > settings_.answer_budget) {
        // Down to half the bounds, so that the host has files queued to work on while the next
        // batch is gathered into one write.
        if (auto ok = AwaitAcks(settings_.window / 2, settings_.answer_budget / 2); !ok) return ok;
      }
    }
    if (auto ok = AwaitAcks(0, 0); !ok) return ok;
    if (auto ok = protocol::WriteFrame(output_, MsgType::MsgTransferDone, {}); !ok) {
      return WithHostError(ok.error());
    }
    if (auto ok = output_.Flush(); !ok) return WithHostError(ok.error());
    return {};
  }

 private:
  Result<void> SendFile(PreparedFile& file) {
    if (auto ok = protocol::WriteJSON(output_, MsgType::MsgFileHeader, file.header); !ok) {
      return WithHostError(ok.error());
    }
    PendingAck pending{file.header.rel_path, {}};
    const auto size = static_cast<std::size_t>(file.header.size);
    if (file.content) {
      if (auto ok = output_.Write(*file.content); !ok) return WithHostError(ok.error());
      observer_.ContentSent(size);
    } else if (auto ok = SendFromDisk(file.fd.Get(), size, pending.local_note); !ok) {
      return ok;
    }
    pending_answer_bytes_ += pending.answer_bound;
    pending_.push_back(std::move(pending));
    return {};
  }

  // Streams `size` bytes of the open file through the output buffer. A file that became
  // shorter or unreadable since it was hashed is padded with zeros, since the header promised
  // `size` bytes; the host's digest check then refuses it and the session goes on.
  Result<void> SendFromDisk(int fd, std::size_t size, std::string& note) {
    std::size_t offset = 0;
    while (offset < size) {
      std::span<std::byte> space = output_.FreeSpace();
      if (space.empty()) {
        if (auto ok = output_.Flush(); !ok) return WithHostError(ok.error());
        space = output_.FreeSpace();
      }
      space = space.first(std::min(space.size(), size - offset));
      ssize_t n = 0;
      if (note.empty()) {
        n = RetryOnEintr(
            [&] { return ::pread(fd, space.data(), space.size(), static_cast<off_t>(offset)); });
      }
      if (n <= 0) {
        if (note.empty()) {
          note = n < 0 ? "read failed while sending: " + Error::FromErrno(errno).Text()
                       : "the file became shorter while it was sent";
        }
        std::fill(space.begin(), space.end(), std::byte{0});
        n = static_cast<ssize_t>(space.size());
      }
      output_.Commit(static_cast<std::size_t>(n));
      offset += static_cast<std::size_t>(n);
      observer_.ContentSent(static_cast<std::size_t>(n));
    }
    return {};
  }

  // Reads acks until at most `keep_files` files with at most `keep_bytes` of answers are ahead.
  Result<void> AwaitAcks(std::size_t keep_files, std::size_t keep_bytes) {
    const auto satisfied = [&] {
      return pending_.size() <= keep_files && pending_answer_bytes_ <= keep_bytes;
    };
    if (satisfied()) return {};
    if (auto ok = output_.Flush(); !ok) return WithHostError(ok.error());
    while (!satisfied()) {
      protocol::FileAckMessage ack;
      if (auto ok = protocol::ReadJSON(connection_, MsgType::MsgFileAck, ack); !ok) {
        return FailWrap(ok.error(), "read the answer for {}", Quote(pending_.front().rel_path));
      }
      PendingAck expected = std::move(pending_.front());
      pending_.pop_front();
      pending_answer_bytes_ -= expected.answer_bound;
      if (ack.rel_path != expected.rel_path) {
        return Fail("protocol error: the host answered for {} where {} was expected",
                    Quote(ack.rel_path), Quote(expected.rel_path));
      }
      if (!ack.success) {
        std::string error = ack.error.empty() ? "refused by the host" : ack.error;
        if (!expected.local_note.empty()) error += " (" + expected.local_note + ")";
        outcome_.failed.push_back({std::move(expected.rel_path), std::move(error)});
      }
      observer_.FileAnswered();
    }
    return {};
  }

  // A write fails when the host has ended the session; the reason it sent, if any, is more use
  // to the user than the broken connection.
  std::unexpected<Error> WithHostError(Error write_error) {
    for (;;) {
      auto frame = protocol::ReadFrame(connection_);
      if (!frame) break;
      if (frame->type == static_cast<std::uint8_t>(MsgType::MsgError)) {
        protocol::ErrorMessage error;
        (void)protocol::DecodeJSON(frame->payload, error);
        return Fail("the host ended the session: {}", error.message);
      }
    }
    return FailWrap(std::move(write_error), "send to the host");
  }

  transport::Connection& connection_;
  const SessionSettings& settings_;
  TransferObserver& observer_;
  SessionOutcome& outcome_;
  FrameOutput output_;
  std::deque<PendingAck> pending_;
  std::size_t pending_answer_bytes_ = 0;  // the sum of their answer bounds
};

}  // namespace

Result<protocol::AuthResponseMessage> Authenticate(transport::Connection& connection,
                                                   const SessionRequest& request) {
  protocol::HelloMessage hello;
  hello.magic = protocol::kProtocolMagic;
  hello.version = protocol::kProtocolVersion;
  hello.client_name = request.client_name;
  hello.sync_key = request.sync_key;
  hello.auth_proof = protocol::ComputeAuthProof(request.password, request.client_name);
  const auto hello_sent = protocol::WriteJSON(connection, MsgType::MsgHello, hello);
  return ReadAdmission(connection, hello_sent);
}

Result<SessionOutcome> RunSession(transport::Connection& connection, const SessionRequest& request,
                                  TransferObserver& observer, const SessionSettings& settings) {
  auto welcome = Authenticate(connection, request);
  if (!welcome) return Fail(welcome.error());
  return Synchronize(connection, request, std::move(*welcome), observer, settings);
}

Result<SessionOutcome> Synchronize(transport::Connection& connection, const SessionRequest& request,
                                   protocol::AuthResponseMessage welcome,
                                   TransferObserver& observer, const SessionSettings& settings) {
  SessionOutcome outcome;
  outcome.welcome = std::move(welcome);

  if (auto ok = SendManifest(connection, request.manifest); !ok) {
    return FailWrap(ok.error(), "send the manifest");
  }
  if (auto ok = protocol::ReadJSON(connection, MsgType::MsgSyncPlan, outcome.plan); !ok) {
    return FailWrap(ok.error(), "read the sync plan");
  }
  observer.PlanReceived(outcome.plan);

  Transfer transfer(connection, settings, observer, outcome);
  if (auto ok = transfer.Run(request); !ok) return Fail(ok.error());
  if (auto ok = protocol::ReadJSON(connection, MsgType::MsgSummary, outcome.summary); !ok) {
    return FailWrap(ok.error(), "read the summary");
  }
  WaitForClose(connection);
  return outcome;
}

}  // namespace velmora::send
