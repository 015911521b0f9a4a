/*
 * Runs a port reachability test on a background thread and reports the outcome through the host
 * status banner and, on request, a message box. Perform starts one thread per call and keeps it in
 * checks_ with a shared done flag. That thread asks the server, picks one of three outcomes
 * (request failed, port open, port blocked) and then restores the button caption. The client and
 * status objects are captured by reference, so they must outlive every check still running.
 */
#include "gui/port_check.h"

#include <fmt/format.h>

#include <utility>

#include "gui/message_boxes.h"
#include "status/banners.h"

namespace velmora::gui {
namespace {

// The router line names the protocol that holds the mapping ("Router UPnP: UPnP Active",
// "Router NAT-PMP: NAT-PMP Active").
std::string OpenText(const cvserver::PortCheckResult& result, const status::RouterStatus& router,
                     std::string_view relay) {
  return fmt::format(
      "✅ Port {0} is OPEN and reachable from the Internet!\n\nPublic IP: {1}:{0}\nRouter {2}: "
      "{3}\nCoturn Relay: Ready ({4})\n\nRemote clients can connect directly or through the "
      "cloud relay.",
      result.port, result.public_ip, router.protocol, router.text, relay);
}

std::string BlockedText(const cvserver::PortCheckResult& result, std::string_view relay) {
  // The view borrows from result, which outlives the format call below, so no copy is needed.
  const std::string_view probe = result.error_msg.empty()
                                     ? std::string_view("Connection timed out or refused.")
                                     : std::string_view(result.error_msg);
  return fmt::format(
      "ℹ️ Direct Port {} is closed or blocked from the outside.\n\nDetected Public IP: "
      "{}\nServer "
      "Probe Result: {}\n\nCoturn Cloud Relay Status: ACTIVE & READY\nRelay Address: {}\n\nWhy "
      "Direct Port is Blocked:\n• If the Host is running a VPN (active right now), direct ports "
      "are intentionally blocked by your VPN provider.\n\nWhat happens now:\nYou do NOT need to "
      "open any ports or turn off your VPN! Remote clients will automatically connect through "
      "your Coturn Cloud Relay ({}) with full end-to-end encryption.",
      result.port, result.public_ip, probe, relay, relay);
}

// A failed request leaves the banner as it was. Otherwise the banner is updated before the box,
// because showing the box holds this thread until the user closes it or stop is requested.
void RunCheck(cvserver::Client& client, status::HostStatus& status, const PortCheckRequest& request,
              std::stop_token stop) {
  auto result = client.CheckPortReachability(request.server_url, request.port);
  const status::RouterStatus router = status.GetRouterStatus();
  if (!result) {
    if (request.show_boxes) {
      ShowErrorMessage("Port Check Error",
                       fmt::format("Failed to contact Corvanta server for port test:\n\n{}",
                                   result.error().Text()),
                       stop);
    }
    return;
  }
  if (result->open) {
    status.UpdateHostStatusBanner(status::PortOpenBanner(request.version, request.port));
    if (request.show_boxes) {
      ShowInfoMessage("Port Check: OPEN (Success)",
                      OpenText(*result, router, request.relay_server_address), stop);
    }
    return;
  }
  status.UpdateHostStatusBanner(status::PortBlockedBanner(request.version));
  if (request.show_boxes) {
    ShowInfoMessage("Port Check: Cloud Relay Active",
                    BlockedText(*result, request.relay_server_address), stop);
  }
}

}  // namespace

void PortChecks::Perform(cvserver::Client& client, status::HostStatus& status, ButtonCaption button,
                         PortCheckRequest request) {
  // Erasing a check destroys its jthread, which joins. Only checks whose flag is set are dropped,
  // so this join is brief: with one finished and one running check, one stays and the new one
  // makes two.
  std::erase_if(checks_, [](const Check& check) { return check.done->load(); });
  if (button) button("Testing...");
  // Shared by the thread and the list entry, so the flag stays valid wherever the entry is moved.
  auto done = std::make_shared<std::atomic<bool>>(false);
  checks_.push_back(Check{
      .thread = std::jthread([&client, &status, button = std::move(button),
                              request = std::move(request), done](std::stop_token stop) {
        RunCheck(client, status, request, stop);
        // Reached only after any box has closed or its wait was stopped, so "Testing..." stays up
        // until then.
        if (button) button(fmt::format("Check Port {}", request.port));
        *done = true;
      }),
      .done = done,
  });
}

}  // namespace velmora::gui
