/*
 * Drives the manager window against canned server replies and checks what a port check leaves
 * visible: the banner, the button's caption and the message box. Each test sets check_port_reply_
 * before anything can start a check, then builds the window. From there a check starts either by a
 * press of the button, whose box a Script answers, or by Start, which should bring up no box.
 * Since a check runs on a thread of its own, its results are awaited with WaitUntil before the
 * remaining values are compared.
 */
#include "gui/port_check.h"

#include <gtest/gtest.h>

#include "gui/manager_fixture.h"

namespace velmora::gui {
namespace {

using namespace guitest;

// The banner with no check result in it. A failed check is expected to leave exactly this text, so
// the failure cases compare against it too.
constexpr const char* kFirstBanner =
    "Host Agent (v1.3.2) Running  |  Direct Port: 18420  |  Cloud Relay: Ready  |  Server: Online";
// The port here is the host's own 18420, although the replies in the table say 18421: the banner
// keeps the local port, while the box quotes the port from the reply.
constexpr const char* kOpenBanner =
    "Host Agent (v1.3.2) Running  |  Direct Port: 18420 (Open)  |  Cloud Relay: Ready  |  Server: "
    "Online";
// A closed port replaces the port number altogether, and the relay's label changes from "Cloud
// Relay" to "Coturn Relay".
constexpr const char* kBlockedBanner =
    "Host Agent (v1.3.2) Running  |  Direct WAN: Blocked (VPN)  |  Coturn Relay: Ready  |  "
    "Server: Online";

// The whole text of the box for a closed port. Only the probe result varies between the cases; the
// port and the public address repeat what their replies contain.
std::string BlockedText(const std::string& probe) {
  return "ℹ️ Direct Port 18421 is closed or blocked from the outside.\n\nDetected Public IP: "
         "198.51.100.4\nServer Probe Result: " +
         probe +
         "\n\nCoturn Cloud Relay Status: ACTIVE & READY\nRelay Address: 203.0.113.10:3478\n\nWhy "
         "Direct Port is Blocked:\n• If the Host is running a VPN (active right now), direct "
         "ports are intentionally blocked by your VPN provider.\n\nWhat happens now:\nYou do NOT "
         "need to open any ports or turn off your VPN! Remote clients will automatically connect "
         "through your Coturn Cloud Relay (203.0.113.10:3478) with full end-to-end encryption.";
}

// One server reply and what the user should see after it. The name becomes the suffix of the
// test's name, so it must be unique and made of letters, digits or underscores.
struct PortCheckCase {
  const char* name;
  fakes::HTTPResponse reply;
  std::string banner;
  std::string title;
  std::string text;  // prefix for the error box, whose cause comes from the HTTP layer
};

class PortCheckTest : public ManagerFixture, public ::testing::WithParamInterface<PortCheckCase> {};

// The button reads "Testing..." while the box is up and its caption again once it is closed;
// the banner shows the outcome, and the box explains it.
TEST_P(PortCheckTest, PressingTheButtonReportsTheOutcome) {
  check_port_reply_ = GetParam().reply;
  MakeWindow({Folder("Alpha", "VMK-1")});
  SeenBox seen;
  std::string caption_while_shown;
  Script script;
  // The first step holds back until the box is up and reads the caption at that moment; only then
  // does the second step press OK and keep the box's title and text. In the other order the
  // caption could already be restored when it is read.
  script
      .Then([&] {
        if (ShownBox() == nullptr) return false;
        caption_while_shown = TextOf(*window_, "portCheck");
        return true;
      })
      .AnswerBox(QMessageBox::Ok, &seen);
  Button("portCheck").click();
  ASSERT_TRUE(WaitUntil([&] { return script.Finished(); }));
  EXPECT_EQ(caption_while_shown, "Testing...");
  EXPECT_EQ(seen.title, GetParam().title);
  EXPECT_TRUE(seen.text.starts_with(GetParam().text)) << seen.text;
  // A bare prefix would pass the starts_with check as well, so the length comparison makes sure
  // that some cause follows it.
  if (GetParam().title == "Port Check Error")
    EXPECT_GT(seen.text.size(), GetParam().text.size());
  else
    EXPECT_EQ(seen.text, GetParam().text);
  // The caption comes back only after the box has closed, so it is waited for rather than compared
  // at once.
  ASSERT_TRUE(WaitUntil([&] { return TextOf(*window_, "portCheck") == "Check Port 18420"; }));
  EXPECT_EQ(Banner(), GetParam().banner);
  // One press must send exactly one request, and it carries the host's own port 18420, not the
  // 18421 that the reply names.
  const auto requests = server_->BodiesOf("check_port");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["port"], 18420);
}

// The closed cases differ in "ok" as well as in the probe text: a reply with "ok" false and "open"
// false still counts as a blocked port, not as an error. Without "error_msg" the box falls back on
// a standard sentence. The HTTP 500 case is the one that ends in the error box and leaves the
// banner alone.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, PortCheckTest,
    ::testing::Values(
        PortCheckCase{
            "Open",
            {.body = R"({"ok":true,"open":true,"public_ip":"198.51.100.4","port":18421})"},
            kOpenBanner,
            "Port Check: OPEN (Success)",
            "✅ Port 18421 is OPEN and reachable from the Internet!\n\nPublic IP: "
            "198.51.100.4:18421\nRouter UPnP: Checking...\nCoturn Relay: Ready "
            "(203.0.113.10:3478)\n\nRemote clients can connect directly or through the cloud "
            "relay."},
        PortCheckCase{"ClosedWithoutProbeText",
                      {.body = R"({"ok":true,"open":false,"public_ip":"198.51.100.4",
                                   "port":18421})"},
                      kBlockedBanner,
                      "Port Check: Cloud Relay Active",
                      BlockedText("Connection timed out or refused.")},
        PortCheckCase{"ClosedWithProbeText",
                      {.body = R"({"ok":false,"open":false,"public_ip":"198.51.100.4",
                                   "port":18421,"error_msg":"dial tcp: i/o timeout"})"},
                      kBlockedBanner,
                      "Port Check: Cloud Relay Active",
                      BlockedText("dial tcp: i/o timeout")},
        PortCheckCase{"ServerFails",
                      {.status = 500, .body = "broken"},
                      kFirstBanner,
                      "Port Check Error",
                      "Failed to contact Corvanta server for port test:\n\n"}),
    [](const auto& info) { return std::string(info.param.name); });

using AutomaticPortCheckTest = ManagerFixture;

// The reply carries no "port", and the banner still has to show 18420 as open.
TEST_F(AutomaticPortCheckTest, ChangesOnlyTheBannerAndShowsNoBox) {
  check_port_reply_ = {.body = R"({"ok":true,"open":true,"public_ip":"198.51.100.4"})"};
  MakeWindow({Folder("Alpha", "VMK-1")});
  status_->SetUPnPStatus("UPnP Active");
  window_->Start(std::chrono::milliseconds(0));
  ASSERT_TRUE(WaitUntil([&] { return Banner() == kOpenBanner; }));
  ASSERT_TRUE(WaitUntil([&] { return TextOf(*window_, "portCheck") == "Check Port 18420"; }));
  // Looked at only after the caption has returned: the button would still read "Testing..." while
  // a box was open.
  EXPECT_EQ(ShownBox(), nullptr);
}

TEST_F(AutomaticPortCheckTest, UnreachableServerChangesNothingVisible) {
  check_port_reply_ = {.status = 503};
  MakeWindow({Folder("Alpha", "VMK-1")});
  window_->Start(std::chrono::milliseconds(0));
  // The check starts from the window's timer, so the wait must keep serving events.
  ASSERT_TRUE(WaitUntil([&] { return !server_->BodiesOf("check_port").empty(); }));
  // The caption reads the same before a check as after it, so this wait means something only once
  // the request above has reached the server.
  ASSERT_TRUE(WaitUntil([&] { return TextOf(*window_, "portCheck") == "Check Port 18420"; }));
  EXPECT_EQ(Banner(), kFirstBanner);
  EXPECT_EQ(ShownBox(), nullptr);
}

// The success text reads the UPnP status at the time of the check.
TEST_F(AutomaticPortCheckTest, SuccessTextShowsTheUPnPStatusAndTheConfiguredRelayServer) {
  check_port_reply_ = {.body = R"({"ok":true,"open":true,"public_ip":"198.51.100.4","port":7})"};
  MakeWindow({Folder("Alpha", "VMK-1")});
  // Changed after the window was built, so the test also shows that the relay address is not fixed
  // at construction.
  EditConfig([](config::HostConfig& c) { c.relay_server_address = "192.0.2.5:3478"; });
  status_->SetUPnPStatus("UPnP Inactive");
  SeenBox seen;
  Script script;
  script.AnswerBox(QMessageBox::Ok, &seen);
  Button("portCheck").click();
  ASSERT_TRUE(WaitUntil([&] { return script.Finished(); }));
  EXPECT_NE(seen.text.find("Public IP: 198.51.100.4:7\nRouter UPnP: UPnP Inactive\nCoturn Relay: "
                           "Ready (192.0.2.5:3478)"),
            std::string::npos)
      << seen.text;
}

// Another protocol than UPnP holding the mapping is named in the router line.
TEST_F(AutomaticPortCheckTest, SuccessTextNamesTheProtocolThatHoldsTheMapping) {
  check_port_reply_ = {.body = R"({"ok":true,"open":true,"public_ip":"198.51.100.4","port":7})"};
  MakeWindow({Folder("Alpha", "VMK-1")});
  status_->SetUPnPStatus("NAT-PMP Active", "NAT-PMP");
  SeenBox seen;
  Script script;
  script.AnswerBox(QMessageBox::Ok, &seen);
  Button("portCheck").click();
  ASSERT_TRUE(WaitUntil([&] { return script.Finished(); }));
  // Searched with both line breaks, so that the router line must match as a whole.
  EXPECT_NE(seen.text.find("\nRouter NAT-PMP: NAT-PMP Active\n"), std::string::npos) << seen.text;
}

}  // namespace
}  // namespace velmora::gui
