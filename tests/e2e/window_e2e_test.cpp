// The real velmora-host with its manager window, as a user meets it: on an X server (Xvfb) with a
// window manager (openbox), in the test's own network namespace, against a coordination server
// in the test process. The window is driven with clicks, keys and the window manager's close
// request (xdotool, wmctrl), and every case checks how the process ended, what the server
// received and that no window is left.
//
// With VELMORA_E2E_SCREENSHOTS=DIR the slow-server case saves screenshots of the whole screen
// while the command waits.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "base/strings.h"
#include "base/unique_fd.h"
#include "e2e/host_config_json.h"
#include "fakes/coordination_recorder.h"
#include "protocol/codec.h"
#include "support/host_process.h"
#include "support/test_client.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::CoordinationRecorder;
using fakes::HTTPResponse;
using nlohmann::json;
using protocol::MsgType;
using ::testing::HasSubstr;

constexpr const char* kKey = "VMK-91D0-0000-0000-0001";
constexpr const char* kPassword = "window pw";
constexpr const char* kMainWindow = "Host Manager";

// Holds back the answers to the actions it is told to hold, until opened.
class Gate {
 public:
  void Hold(std::vector<std::string> actions) {
    std::lock_guard lock(mutex_);
    held_ = std::move(actions);
  }
  void PassOrWait(const std::string& action) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return std::ranges::find(held_, action) == held_.end(); });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    held_.clear();
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> held_;
};

// A display number no other test uses while `lock` stays open. Xvfb cannot be left to pick one
// (-displayfd alone): it takes the first number it can listen on, and in a network namespace of
// its own it always can, since the abstract socket belongs to the namespace; tests running side
// by side then shared a number, and their clients reached each other's server through the one
// socket file in /tmp/.X11-unix.
std::optional<int> ReserveDisplayNumber(UniqueFd& lock) {
  for (int number = 64; number < 1024; ++number) {
    const std::string lock_path = fmt::format("/tmp/velmora-test-display-{}.lock", number);
    UniqueFd candidate(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!candidate || ::flock(candidate.Get(), LOCK_EX | LOCK_NB) != 0) continue;
    // A server not started by a test holds its number through X's own lock file.
    if (fs::exists(fmt::format("/tmp/.X{}-lock", number))) continue;
    lock = std::move(candidate);
    return number;
  }
  return std::nullopt;
}

// Runs one of the X tools to its end and returns what it printed.
ProgramRun Tool(const std::vector<std::string>& argv, const fs::path& scratch) {
  std::vector<std::string> args(argv.begin() + 1, argv.end());
  return RunToEnd(argv[0], args, scratch);
}

class WindowE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test seals passwords with a key of its own, never the user's.
    ::setenv("XDG_DATA_HOME", (dir_.Path() / "data").c_str(), 1);
    ::unsetenv("QT_QPA_PLATFORM");
    ::unsetenv("WAYLAND_DISPLAY");
    const auto display_number = ReserveDisplayNumber(display_lock_);
    ASSERT_TRUE(display_number) << "no free display number";
    // -noreset: an X server resets when its last client leaves, and refuses whoever connects
    // meanwhile; a window-manager probe that ended before a slow openbox had connected made
    // openbox fail to open the display.
    auto xvfb = HostProcess::SpawnWithInput(
        {"/usr/bin/Xvfb", ":" + std::to_string(*display_number), "-displayfd", "1", "-noreset",
         "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
        dir_.Path() / "xvfb.txt");
    ASSERT_TRUE(xvfb) << xvfb.error().Text();
    xvfb_.emplace(std::move(*xvfb));
    const auto display = xvfb_->ReadLine();
    ASSERT_TRUE(display) << "no display from Xvfb: " << xvfb_->StderrText();
    ::setenv("DISPLAY", (":" + *display).c_str(), 1);
    auto wm = HostProcess::SpawnWithInput({"/usr/bin/openbox", "--sm-disable"},
                                          dir_.Path() / "openbox.txt");
    ASSERT_TRUE(wm) << wm.error().Text();
    wm_.emplace(std::move(*wm));
    // A window mapped while the window manager is still taking the screen over may be left
    // unmapped by it; the host starts once the manager answers.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (Tool({"/usr/bin/wmctrl", "-m"}, dir_.Path()).status != 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), until)
          << "no window manager (" << (wm_->WaitExit(0ms) ? "it ended" : "it runs")
          << "); it said: " << wm_->StderrText();
      std::this_thread::sleep_for(50ms);  // the polling interval of a manager that is to start
    }
    auto server = CoordinationRecorder::Start(dir_.Path() / "ca", [this](const json& body) {
      gate_.PassOrWait(body.value("action", ""));
      return HTTPResponse{.body = R"({"ok":true,"open":true,"public_ip":"198.51.100.4"})"};
    });
    ASSERT_TRUE(server) << server.error().Text();
    server_ = std::move(*server);
  }

  void TearDown() override {
    gate_.Open();
    host_.reset();
  }

  TestFolder Folder() const {
    return {"Served", kKey, kPassword, (dir_.Path() / "served").string()};
  }
  fs::path ConfigPath() const { return dir_.Path() / "host-config.json"; }

  // Starts the host with its window and waits for the window to show.
  void StartHost(const std::vector<TestFolder>& folders) {
    std::ofstream(ConfigPath()) << HostConfigJSON(folders, server_->URL());
    auto host = HostProcess::Spawn({"-config", ConfigPath().string()}, dir_.Path() / "host.txt");
    ASSERT_TRUE(host) << host.error().Text();
    host_.emplace(std::move(*host));
    main_ = WaitForWindow(kMainWindow);
    ASSERT_FALSE(main_.empty()) << "no window; the host said: " << host_->StderrText();
  }

  // The id of the visible window whose title contains `title`, once there is one; "" when none
  // shows within the safety limit.
  std::string WaitForWindow(const std::string& title) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      const ProgramRun found =
          Tool({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", title}, dir_.Path());
      if (found.status == 0 && !found.out.empty()) {
        return std::string(TrimSpace(found.out.substr(0, found.out.find('\n'))));
      }
      std::this_thread::sleep_for(50ms);  // the polling interval of a window that is to appear
    }
    return "";
  }

  bool AnyWindowOf(const std::string& title) {
    return Tool({"/usr/bin/xdotool", "search", "--name", title}, dir_.Path()).status == 0;
  }

  void Click(const std::string& window, int x, int y) {
    const ProgramRun clicked = Tool({"/usr/bin/xdotool", "mousemove", "--window", window,
                                     std::to_string(x), std::to_string(y), "click", "1"},
                                    dir_.Path());
    ASSERT_EQ(clicked.status, 0) << clicked.err;
  }
  // Clicks `button` (1 left, 3 right) `count` times in a row at (x, y) of `window`.
  void ClickTimes(const std::string& window, int x, int y, int button, int count) {
    const ProgramRun clicked = Tool(
        {"/usr/bin/xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y),
         "click", "--repeat", std::to_string(count), "--delay", "60", std::to_string(button)},
        dir_.Path());
    ASSERT_EQ(clicked.status, 0) << clicked.err;
  }
  // The number of distinct colours in the `area` of `window` as it is on screen.
  int ColoursIn(const std::string& window, const std::string& area) {
    const fs::path shot = dir_.Path() / "area.png";
    if (Tool({"/usr/bin/import", "-window", window, shot.string()}, dir_.Path()).status != 0) {
      return -1;
    }
    const ProgramRun counted = Tool(
        {"/usr/bin/convert", shot.string(), "-crop", area, "+repage", "-format", "%k", "info:"},
        dir_.Path());
    return counted.status == 0 ? std::stoi(counted.out) : -1;
  }
  // True when the window hands the window manager the program's icon: the picture at the sizes
  // the program draws it (a window without one gets a stand-in of a single size).
  bool HasProgramIcon(const std::string& window) {
    const ProgramRun icon = Tool({"/usr/bin/xprop", "-id", window, "_NET_WM_ICON"}, dir_.Path());
    return icon.status == 0 && icon.out.find("Icon (16 x 16)") != std::string::npos &&
           icon.out.find("Icon (128 x 128)") != std::string::npos;
  }
  void Type(const std::string& text) {
    ASSERT_EQ(Tool({"/usr/bin/xdotool", "type", "--delay", "20", text}, dir_.Path()).status, 0);
  }
  void Key(const std::string& key) {
    ASSERT_EQ(Tool({"/usr/bin/xdotool", "key", key}, dir_.Path()).status, 0);
  }
  // The window manager's close request, as the close box sends it.
  void CloseWindow(const std::string& window) {
    const ProgramRun closed = Tool(
        {"/usr/bin/wmctrl", "-i", "-c", fmt::format("0x{:x}", std::stoul(window))}, dir_.Path());
    ASSERT_EQ(closed.status, 0) << closed.err;
  }
  void Screenshot(const std::string& name) {
    const char* dir = std::getenv("VELMORA_E2E_SCREENSHOTS");
    if (dir == nullptr) return;
    Tool({"/usr/bin/import", "-window", "root", (fs::path(dir) / (name + ".png")).string()},
         dir_.Path());
  }

  // The row of the first folder, then a folder command (x of the button's middle).
  void OnFirstFolder(int button_x) {
    Click(main_, 100, 80);
    Click(main_, button_x, 442);
  }

  // The host ended with status 0, and no window of it is left.
  void ExpectOrderlyEnd() {
    const auto exit = host_->WaitExit(60s);
    ASSERT_TRUE(exit) << "the host did not end";
    EXPECT_EQ(exit->signal, 0);
    EXPECT_EQ(exit->code, 0) << host_->StderrText();
    EXPECT_FALSE(AnyWindowOf("Corvanta"));
    EXPECT_FALSE(AnyWindowOf("Reset Host Password"));
  }

  TempDir dir_;
  Gate gate_;
  UniqueFd display_lock_;
  std::optional<HostProcess> xvfb_;
  std::optional<HostProcess> wm_;
  std::unique_ptr<CoordinationRecorder> server_;
  std::optional<HostProcess> host_;
  std::string main_;
};

// The buttons' middles, in the window's own coordinates.
constexpr int kCopyKeyX = 330;
constexpr int kResetPasswordX = 464;

TEST_F(WindowE2E, ASignalClosesTheWindowAndItsDialogAndEndsInOrder) {
  ASSERT_NO_FATAL_FAILURE(StartHost({Folder()}));
  OnFirstFolder(kResetPasswordX);
  ASSERT_FALSE(WaitForWindow("Reset Host Password").empty());
  ASSERT_TRUE(host_->SendSignal(SIGTERM));
  ExpectOrderlyEnd();
  const auto offline = server_->BodiesOf("set_offline");
  ASSERT_EQ(offline.size(), 1u);
  EXPECT_EQ(offline[0]["sync_keys"], json::array({kKey}));
}

TEST_F(WindowE2E, ClosingTheWindowDuringTheFirstRunDialogEndsTheHost) {
  ASSERT_NO_FATAL_FAILURE(StartHost({}));
  ASSERT_FALSE(WaitForWindow("Add New Sync Folder").empty());
  CloseWindow(main_);
  ExpectOrderlyEnd();
  EXPECT_FALSE(AnyWindowOf("Add New Sync Folder"));
  // Without a folder there is nobody to report offline.
  EXPECT_TRUE(server_->BodiesOf("set_offline").empty());
}

TEST_F(WindowE2E, ClosingTheWindowWithABoxOpenEndsTheHost) {
  ASSERT_NO_FATAL_FAILURE(StartHost({Folder()}));
  Click(main_, kCopyKeyX, 442);  // nothing selected: the "Select Folder" box
  ASSERT_FALSE(WaitForWindow("Select Folder").empty());
  CloseWindow(main_);
  ExpectOrderlyEnd();
  EXPECT_FALSE(AnyWindowOf("Select Folder"));
  EXPECT_EQ(server_->BodiesOf("set_offline").size(), 1u);
}

// The automatic port check waits for a server that does not answer; the host ends all the same.
TEST_F(WindowE2E, ClosingTheWindowDuringAPortCheckEndsTheHost) {
  gate_.Hold({"check_port"});
  ASSERT_NO_FATAL_FAILURE(StartHost({Folder()}));
  ASSERT_TRUE(server_->WaitFor("check_port", 1));
  CloseWindow(main_);
  ExpectOrderlyEnd();
  EXPECT_EQ(server_->BodiesOf("set_offline").size(), 1u);
}

// A reset while the file does not load: the box says why, nothing is registered, and the
// password stays as it was.
TEST_F(WindowE2E, AResetWhileTheFileIsBrokenIsRefusedWithTheReason) {
  ASSERT_NO_FATAL_FAILURE(StartHost({Folder()}));
  const std::size_t registered = server_->BodiesOf("register_host").size();
  std::ofstream(ConfigPath(), std::ios::trunc) << R"({"folders": [ {"name": "half)";
  OnFirstFolder(kResetPasswordX);
  ASSERT_FALSE(WaitForWindow("Reset Host Password").empty());
  Type("new pw");
  Key("Return");
  ASSERT_FALSE(WaitForWindow("Configuration Not Saved").empty());
  EXPECT_TRUE(AnyWindowOf("Reset Host Password")) << "the dialog stays for another try";
  EXPECT_EQ(server_->BodiesOf("register_host").size(), registered);
  CloseWindow(main_);
  ExpectOrderlyEnd();
  std::ifstream in(ConfigPath());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), R"({"folders": [ {"name": "half)");
}

// A command against a coordination server that has not answered yet: the new password counts
// at once, a session runs to its end meanwhile (handing the window its banner texts without
// waiting), and the command's box comes once the server has answered. With screenshots asked
// for, the server answers after 5 s.
TEST_F(WindowE2E, ACommandWaitingForASlowServerLeavesTheWindowAndTheSessionsRunning) {
  ASSERT_NO_FATAL_FAILURE(StartHost({Folder()}));
  ASSERT_TRUE(server_->WaitFor("register_host", 1));
  gate_.Hold({"register_host"});
  OnFirstFolder(kResetPasswordX);
  ASSERT_FALSE(WaitForWindow("Reset Host Password").empty());
  Type("new pw");
  Key("Return");
  ASSERT_TRUE(server_->WaitFor("register_host", 2));
  const auto asked = std::chrono::steady_clock::now();
  Screenshot("1-reset-waiting-for-the-server");

  const auto old_password = [&] {
    auto client = TestClient::Connect(kTestPort);
    return client ? client->Authenticate(MakeHello(kKey, kPassword, "laptop"))
                  : Result<protocol::AuthResponseMessage>(std::unexpected(client.error()));
  }();
  ASSERT_TRUE(old_password) << old_password.error().Text();
  EXPECT_FALSE(old_password->success) << "the old password still opens the folder";
  auto client = TestClient::Connect(kTestPort);
  ASSERT_TRUE(client) << client.error().Text();
  const auto welcome = client->Authenticate(MakeHello(kKey, "new pw", "laptop"));
  ASSERT_TRUE(welcome && welcome->success);
  ASSERT_TRUE(client->Send(MsgType::MsgManifest, protocol::ManifestMessage{}));
  ASSERT_TRUE(client->Read<protocol::SyncPlanResponse>(MsgType::MsgSyncPlan));
  ASSERT_TRUE(client->SendTransferDone());
  ASSERT_TRUE(client->Read<protocol::SummaryMessage>(MsgType::MsgSummary));
  const auto line = host_->ReadLine();
  ASSERT_TRUE(line);
  EXPECT_THAT(*line, HasSubstr("[Success] Sync for folder \"Served\""));
  EXPECT_EQ(server_->BodiesOf("register_host").size(), 2u) << "still waiting for the server";
  EXPECT_FALSE(AnyWindowOf("Password Reset")) << "the box came before the server's answer";
  Screenshot("2-a-sync-while-waiting");

  if (std::getenv("VELMORA_E2E_SCREENSHOTS") != nullptr) {
    std::this_thread::sleep_until(asked + 5s);  // the slow server's answer time
  }
  gate_.Open();
  ASSERT_FALSE(WaitForWindow("Password Reset").empty());
  Screenshot("3-answered");
  CloseWindow(main_);
  ExpectOrderlyEnd();
}

// Beside the buttons: a double-click on a row edits it, and the windows carry the program's icon.
TEST_F(WindowE2E, ADoubleClickOnARowOpensItsEditDialog) {
  ASSERT_NO_FATAL_FAILURE(StartHost({Folder()}));
  EXPECT_TRUE(HasProgramIcon(main_));
  ClickTimes(main_, 100, 80, 1, 2);
  const std::string edit = WaitForWindow("Edit Sync Folder — Served");
  ASSERT_FALSE(edit.empty());
  EXPECT_TRUE(HasProgramIcon(edit));
  CloseWindow(main_);
  ExpectOrderlyEnd();
}

// The Delete key asks the removal question; closing the window meanwhile answers nothing.
TEST_F(WindowE2E, TheDeleteKeyAsksToRemoveTheSelectedFolder) {
  ASSERT_NO_FATAL_FAILURE(StartHost({Folder()}));
  Click(main_, 100, 80);
  Key("Delete");
  ASSERT_FALSE(WaitForWindow("Confirm Remove").empty());
  CloseWindow(main_);
  ExpectOrderlyEnd();
  EXPECT_TRUE(server_->BodiesOf("unregister_host").empty());
  const auto offline = server_->BodiesOf("set_offline");
  ASSERT_EQ(offline.size(), 1u);
  EXPECT_EQ(offline[0]["sync_keys"], json::array({kKey}));
}

// The row's menu holds the row commands in the buttons' order: the first edits, the last asks
// for the history.
TEST_F(WindowE2E, ARowsContextMenuOffersItsCommands) {
  ASSERT_NO_FATAL_FAILURE(StartHost({Folder()}));
  ClickTimes(main_, 100, 80, 3, 1);
  Key("Down");
  Key("Return");
  const std::string edit = WaitForWindow("Edit Sync Folder — Served");
  ASSERT_FALSE(edit.empty());
  CloseWindow(edit);
  ClickTimes(main_, 100, 80, 3, 1);
  Key("Up");
  Key("Return");
  ASSERT_FALSE(WaitForWindow("History — Served").empty());
  CloseWindow(main_);
  ExpectOrderlyEnd();
}

// With no folder the list says how to add one: text drawn in the middle of the empty list.
TEST_F(WindowE2E, AnEmptyListShowsItsHint) {
  ASSERT_NO_FATAL_FAILURE(StartHost({}));
  const std::string first_run = WaitForWindow("Add New Sync Folder");
  ASSERT_FALSE(first_run.empty());
  CloseWindow(first_run);
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (AnyWindowOf("Add New Sync Folder") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);  // the polling interval of a window that is to go
  }
  // The list's middle row of pixels, between its header and its bottom.
  EXPECT_GT(ColoursIn(main_, "500x24+190+224"), 2);
  EXPECT_EQ(ColoursIn(main_, "500x24+190+330"), 1) << "below the hint the list is blank";
  CloseWindow(main_);
  ExpectOrderlyEnd();
}

}  // namespace
}  // namespace velmora::testing
