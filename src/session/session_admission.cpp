#include "session/session_admission.h"

#include <fmt/format.h>

#include "config/destination.h"
#include "base/strings.h"
#include "protocol/auth_proof.h"
#include "protocol/codec.h"

namespace velmora::session {
namespace {

using protocol::AuthResponseMessage;
using protocol::MsgType;

// A refusal whose sending fails needs no handling: the connection is closed next either way.
void Refuse(transport::Connection& connection, std::string text) {
  AuthResponseMessage reply;
  reply.error_message = std::move(text);
  (void)protocol::WriteJSON(connection, MsgType::MsgAuthResponse, reply);
}

// Makes the folder's destination directory as admission does, then opens it for the session.
Result<syncengine::Destination> OpenDestination(const std::string& target_folder) {
  if (auto made = config::PrepareDestination(target_folder, config::DestinationMoment::admission);
      !made) {
    return Fail(made.error());
  }
  return syncengine::Destination::Open(target_folder);
}

}  // namespace

std::optional<Admission> AdmitSession(transport::Connection& connection,
                                      SessionServices& services, std::string remote_address,
                                      transport::Clock::time_point started,
                                      AttemptRecord& attempt) {
  protocol::HelloMessage hello;
  // The hello's stage is bounded as a whole (see connection_stages.h): a peer that sent a byte
  // now and then cannot hold a session slot for ever without proving anything. Its size is
  // bounded too: nobody has proved anything yet.
  if (!protocol::ReadJSON(connection, MsgType::MsgHello, hello, kMaxHelloFrameLength)) {
    return std::nullopt;
  }
  attempt.Record().folder_key = hello.sync_key;
  attempt.Record().client_name = hello.client_name;

  if (hello.magic != protocol::kProtocolMagic) {
    Refuse(connection, "Protocol version mismatch");
    attempt.Refused(kReasonVersionMismatch);
    return std::nullopt;
  }
  const auto folder = services.config->FindFolder(hello.sync_key);
  if (!folder) {
    Refuse(connection,
           fmt::format("Sync Key {} is not registered on this Host", Quote(hello.sync_key)));
    attempt.Refused(kReasonUnknownKey);
    return std::nullopt;
  }
  if (!protocol::VerifyAuthProof(folder->password, hello.client_name, hello.auth_proof)) {
    Refuse(connection, fmt::format("Incorrect password for folder {}. Authentication rejected.",
                                   Quote(folder->name)));
    attempt.Refused(kReasonWrongProof);
    return std::nullopt;
  }
  // Claimed only once the password is proved, so that a stranger learns nothing of which
  // folders are in use, and before the destination is made or opened.
  auto claim = services.slots.TryClaim(folder->sync_key, folder->target_folder);
  if (!claim) {
    (void)protocol::WriteJSON(connection, MsgType::MsgError,
                              protocol::ErrorMessage{std::string(kBusyText)});
    attempt.Record().folder_name = folder->name;
    attempt.Refused(kReasonBusy);
    return std::nullopt;
  }
  auto destination = OpenDestination(folder->target_folder);
  if (!destination) {
    std::string text =
        fmt::format("Could not access target folder on host: {}", destination.error());
    Refuse(connection, text);
    attempt.Record().folder_name = folder->name;
    attempt.Refused(text);
    return std::nullopt;
  }

  AuthResponseMessage welcome;
  welcome.success = true;
  welcome.target_folder = folder->target_folder;
  welcome.host_name = services.computer_name();
  // A failed send shows up as a failed read in the transfer that follows.
  (void)protocol::WriteJSON(connection, MsgType::MsgAuthResponse, welcome);
  return Admission{std::move(*claim), *folder, hello.client_name, std::move(remote_address), started,
                   std::move(*destination)};
}

}  // namespace velmora::session
