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
  // Declared before the lock so that it runs after the lock is released: a client that sees its
  // connection end may start the next session at once and must not find the host still busy.
  const CloseOnExit closer(*connection, stages);

  std::unique_lock session(services.session_lock, std::try_to_lock);
  if (!session.owns_lock()) {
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
  // never while one writes: the cleanup takes both locks again, and gives way to whoever came
  // first.
  admission->destination.Unlock();
  session.unlock();
  connection->Close();
  if (session.try_lock() && admission->destination.Lock()) {
    RemoveExpiredVersions(admission->destination, admission->folder.keep_versions_days,
                          std::chrono::system_clock::now());
  }
}

}  // namespace velmora::session
