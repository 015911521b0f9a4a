#include "session/session.h"

#include "protocol/codec.h"
#include "session/attempt_record.h"
#include "session/session_admission.h"
#include "session/session_transfer.h"
#include "session/versions_cleanup.h"

namespace velmora::session {
namespace {

class CloseOnExit {
 public:
  CloseOnExit(transport::Connection& connection, ConnectionStages& stages)
      : connection_(connection), stages_(stages) {}
  ~CloseOnExit() {
    stages_.Closing();
    connection_.Close();
  }
  CloseOnExit(const CloseOnExit&) = delete;
  CloseOnExit& operator=(const CloseOnExit&) = delete;

 private:
  transport::Connection& connection_;
  ConnectionStages& stages_;
};

}  // namespace

void handleSession(std::unique_ptr<transport::Connection> connection, SessionServices& services,
                   ConnectionStages& stages) {
  std::string remote_address = connection->RemoteAddress();
  // Declared first so that its record is queued last, once the connection is closed.
  AttemptRecord attempt(services.history, remote_address,
                        std::string(TransportName(remote_address, services.relay_server_address)));
  // Declared before the slot so that it runs after the slot is released: a client that sees its
  // connection end may start the next session at once and must not find the host still busy.
  const CloseOnExit closer(*connection, stages);

  auto slot = services.slots.TryEnter(services.config->MaxSessions());
  if (!slot) {
    (void)protocol::WriteJSON(*connection, protocol::MsgType::MsgError,
                              protocol::ErrorMessage{std::string(kBusyText)});
    attempt.Refused(kReasonBusy);
    return;
  }
  const auto started = transport::Clock::now();
  auto admission = AdmitSession(*connection, services, std::move(remote_address), started, attempt);
  if (!admission) return;
  stages.Admitted();
  RunTransfer(*connection, services, *admission, attempt);
  if (admission->folder.keep_versions_days <= 0) return;

  // Expired versions go once the client has its answer and the next session may begin, but
  // never while one writes there: the cleanup claims the folder and takes its lock again, and
  // gives way to whoever came first.
  admission->destination.Unlock();
  admission->claim.Release();
  slot->Release();
  connection->Close();
  const auto claim =
      services.slots.TryClaim(admission->folder.sync_key, admission->folder.target_folder);
  if (claim && admission->destination.Lock()) {
    RemoveExpiredVersions(admission->destination, admission->folder.keep_versions_days,
                          std::chrono::system_clock::now());
  }
}

}  // namespace velmora::session
