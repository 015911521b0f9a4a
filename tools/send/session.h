// One sync session from the client's side, over an established (TLS) connection.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/error.h"
#include "file_feed.h"
#include "protocol/messages.h"
#include "transport/connection.h"

namespace velmora::send {

// What the session reports as it goes; the progress display listens here.
class TransferObserver {
 public:
  virtual ~TransferObserver() = default;
  virtual void PlanReceived(const protocol::SyncPlanResponse& /*plan*/) {}
  virtual void ContentSent(std::size_t /*bytes*/) {}
  virtual void FileAnswered() {}
};

struct SessionRequest {
  std::string root;  // the local folder that the manifest describes
  std::string client_name;
  std::string sync_key;
  std::string password;
  protocol::ManifestMessage manifest;
};

struct SessionSettings {
  // Files sent ahead of their acknowledgements. The host answers every file with an ack that it
  // writes before reading on, so the acks of the files ahead must fit into the socket buffers
  // for the host never to block on an ack while the client is still writing: what is ahead is
  // bounded by count and by the most the acks can take. A refusal repeats the file's path, so
  // with long paths the bytes, not the count, are the bound.
  std::size_t window = 64;
  std::size_t answer_budget = 32 * 1024;
  std::size_t output_buffer = 1024 * 1024;
  FeedSettings feed;
};

struct FailedFile {
  std::string rel_path;
  std::string error;
};

struct SessionOutcome {
  protocol::AuthResponseMessage welcome;
  protocol::SyncPlanResponse plan;
  protocol::SummaryMessage summary;
  std::vector<FailedFile> failed;  // refused by the host, or not sendable from here
};

// Runs hello, manifest, plan, the files and the summary. A refusal, an error message from the
// host, or a broken conversation is an error; failed files are part of the outcome.
Result<SessionOutcome> RunSession(transport::Connection& connection, const SessionRequest& request,
                                  TransferObserver& observer, const SessionSettings& settings = {});

// The same in two steps, so that the folder can be scanned between them: the hello and the
// host's answer (request.manifest is not used yet), then everything after the admission.
Result<protocol::AuthResponseMessage> Authenticate(transport::Connection& connection,
                                                   const SessionRequest& request);
Result<SessionOutcome> Synchronize(transport::Connection& connection, const SessionRequest& request,
                                   protocol::AuthResponseMessage welcome,
                                   TransferObserver& observer,
                                   const SessionSettings& settings = {});

}  // namespace velmora::send
