#include "session/connection_handler.h"

namespace velmora::session {
namespace {

// Calls the function it holds when it goes, unless that has happened already.
class CallOnce {
 public:
  explicit CallOnce(std::move_only_function<void()> function) : function_(std::move(function)) {}
  ~CallOnce() { Call(); }
  CallOnce(const CallOnce&) = delete;
  CallOnce& operator=(const CallOnce&) = delete;

  void Call() {
    if (function_) std::exchange(function_, nullptr)();
  }

 private:
  std::move_only_function<void()> function_;
};

}  // namespace

ConnectionHandler::ConnectionHandler(transport::TLSIdentity identity, SessionServices& services)
    : identity_(std::move(identity)), services_(&services) {}

void ConnectionHandler::Serve(std::unique_ptr<transport::Connection> raw, Arrival arrival,
                              std::move_only_function<void()> handshake_ended) const {
  CallOnce ended(std::move(handshake_ended));
  // Declared after `raw`, so ends before it: the watchdog never closes a destroyed connection.
  ConnectionStages stages(services_->watchdog, *raw, services_->limits, arrival);
  auto tls = transport::WrapServerTLS(stages.Watched(), identity_);
  ended.Call();
  if (!tls) return;
  stages.HandshakeDone();
  handleSession(std::move(*tls), *services_, stages);
}

}  // namespace velmora::session
