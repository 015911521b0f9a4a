#include "host/session.h"

#include "host/session_admission.h"
#include "protocol/codec.h"

namespace velmora::host {
namespace {

class CloseOnExit {
 public:
  explicit CloseOnExit(transport::Connection& connection) : connection_(connection) {}
  ~CloseOnExit() { connection_.close(); }
  CloseOnExit(const CloseOnExit&) = delete;
  CloseOnExit& operator=(const CloseOnExit&) = delete;

 private:
  transport::Connection& connection_;
};

}  // namespace

void handleSession(std::unique_ptr<transport::Connection> connection, SessionServices& services) {
  std::string remote_address = connection->remoteAddress();
  // Declared before the lock so that it runs after the lock is released: a client that sees its
  // connection end may start the next session at once and must not find the host still busy.
  const CloseOnExit closer(*connection);

  std::unique_lock session(services.session_lock, std::try_to_lock);
  if (!session.owns_lock()) {
    (void)protocol::WriteJSON(*connection, protocol::MsgType::Error,
                              protocol::ErrorMessage{std::string(kBusyText)});
    return;
  }
  const auto started = transport::Clock::now();
  const auto admission = admitSession(*connection, services, std::move(remote_address), started);
  if (!admission) return;
  // TODO: receive the manifest, plan and receive the files; the admission carries what that
  // transfer needs (folder, client name, remote address, start time).
}

}  // namespace velmora::host
