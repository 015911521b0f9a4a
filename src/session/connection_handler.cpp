#include "session/connection_handler.h"

namespace velmora::session {

ConnectionHandler::ConnectionHandler(transport::TLSIdentity identity, SessionServices& services)
    : identity_(std::move(identity)), services_(&services) {}

void ConnectionHandler::operator()(std::unique_ptr<transport::Connection> raw) const {
  auto tls = transport::WrapServerTLS(std::move(raw), identity_,
                                      transport::TLSServerOptions{services_->limits.handshake});
  if (!tls) return;
  (*tls)->SetIdleTimeout(services_->limits.idle);
  handleSession(std::move(*tls), *services_);
}

void ConnectionHandler::HandleAccepted(std::unique_ptr<transport::Connection> raw) const {
  raw->SetIdleTimeout(services_->limits.handshake);
  (*this)(std::move(raw));
}

}  // namespace velmora::session
