/*
 * Tests HostStatus in three areas: the router text and its protocol, the delivery of banners and
 * refreshes to an attached view, and detaching while a call is under way. A recording view stands
 * in for the window and lists what reached it. Two tests use further threads, one to read while
 * another thread writes, one to hold a banner call open.
 */
#include "status/status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/recording_status_view.h"

namespace velmora::status {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using RecordingView = testing::RecordingStatusView;

// Upper limit for waits between threads, so that a deadlock ends in a failure and not in a hang. A
// wait ends as soon as its promise is set, so the length costs a passing run nothing.
constexpr auto kSafetyNet = std::chrono::seconds(30);

TEST(HostStatus, UPnPStatusStartsCheckingAndTheLastWriterWins) {
  HostStatus status;
  EXPECT_EQ(status.GetUPnPStatus(), "Checking...");
  status.SetUPnPStatus("UPnP Inactive");
  status.SetUPnPStatus("UPnP Active");
  EXPECT_EQ(status.GetUPnPStatus(), "UPnP Active");
}

// The port check names the protocol beside its status; the two are never seen apart.
TEST(HostStatus, TheRouterProtocolComesWithItsStatus) {
  HostStatus status;
  EXPECT_EQ(status.GetRouterStatus().protocol, "UPnP");
  EXPECT_EQ(status.GetRouterStatus().text, "Checking...");
  status.SetUPnPStatus("NAT-PMP Active", "NAT-PMP");
  EXPECT_EQ(status.GetRouterStatus().protocol, "NAT-PMP");
  EXPECT_EQ(status.GetRouterStatus().text, "NAT-PMP Active");
  // Leaving out the protocol selects the default argument, so it returns to UPnP and does not stay
  // at NAT-PMP.
  status.SetUPnPStatus("UPnP Inactive");
  EXPECT_EQ(status.GetRouterStatus().protocol, "UPnP");
  EXPECT_EQ(status.GetUPnPStatus(), "UPnP Inactive");
}

// Readers must only ever see whole texts, never a value being replaced (run under sanitizers).
TEST(HostStatus, ConcurrentReadersSeeWholeTexts) {
  HostStatus status;
  // The two values differ in letter and length, so a mix of them equals neither.
  const std::string a(200, 'a');
  const std::string b(300, 'b');
  // Declared after the status and the strings, so it is stopped and joined before they are
  // destroyed, even when an ASSERT leaves the test early.
  std::jthread writer([&](std::stop_token stop) {
    for (bool flip = false; !stop.stop_requested(); flip = !flip)
      status.SetUPnPStatus(flip ? a : b);
  });
  for (int i = 0; i < 20000; ++i) {
    const std::string seen = status.GetUPnPStatus();
    // The first text is allowed too, as the reader may run before the first write.
    ASSERT_TRUE(seen == a || seen == b || seen == kUPnPChecking) << seen.size();
  }
}

TEST(HostStatus, WithoutAViewBannersAndRefreshesAreDroppedNotKept) {
  HostStatus status;
  status.UpdateHostStatusBanner("Host Agent (v1.3.2) — Syncing");
  status.RequestFolderRefresh();
  EXPECT_EQ(status.GetUPnPStatus(), "Checking...");

  // Attached only after the calls, so a text or request kept for later would show up here.
  auto view = std::make_shared<RecordingView>();
  status.AttachView(view);
  EXPECT_THAT(view->Banners(), IsEmpty());
  EXPECT_EQ(view->Refreshes(), 0);
}

TEST(HostStatus, AnAttachedViewGetsEachTextInOrderUntilDetached) {
  HostStatus status;
  auto view = std::make_shared<RecordingView>();
  status.AttachView(view);
  status.UpdateHostStatusBanner("first");
  status.RequestFolderRefresh();
  status.UpdateHostStatusBanner("second");
  status.DetachView();
  status.UpdateHostStatusBanner("after");
  status.RequestFolderRefresh();
  EXPECT_THAT(view->Banners(), ElementsAre("first", "second"));
  EXPECT_EQ(view->Refreshes(), 1);
}

TEST(HostStatus, AttachingReplacesTheEarlierView) {
  HostStatus status;
  auto old_view = std::make_shared<RecordingView>();
  auto new_view = std::make_shared<RecordingView>();
  status.AttachView(old_view);
  status.AttachView(new_view);
  status.UpdateHostStatusBanner("text");
  EXPECT_THAT(old_view->Banners(), IsEmpty());
  EXPECT_THAT(new_view->Banners(), ElementsAre("text"));
}

// A banner call waits for the window's thread; that thread may be the one detaching. If
// detaching waited for calls under way, the two would wait for each other forever.
TEST(HostStatus, DetachingDoesNotWaitForABannerCallUnderWay) {
  class BlockingView : public StatusView {
   public:
    void ShowBanner(std::string) override {
      // Tells the test that the call has reached the view. A promise can be set only once, so this
      // view takes a single banner.
      entered.set_value();
      (void)release.get_future().wait_for(kSafetyNet);
    }
    void PostRefreshFolders() override {}
    std::promise<void> entered;
    std::promise<void> release;
  };
  HostStatus status;
  auto view = std::make_shared<BlockingView>();
  auto entered = view->entered.get_future();
  status.AttachView(view);
  auto caller = std::async(std::launch::async, [&] { status.UpdateHostStatusBanner("text"); });
  // Detaching must not start before the banner call is inside ShowBanner, where it already holds
  // its own reference to the view.
  ASSERT_EQ(entered.wait_for(kSafetyNet), std::future_status::ready);

  // Runs on a thread of its own, so that the test can put a limit on the wait.
  auto detached = std::async(std::launch::async, [&] { status.DetachView(); });
  const auto outcome = detached.wait_for(kSafetyNet);
  // Lets ShowBanner return, so that caller.get() below does not sit out the rest of the limit.
  view->release.set_value();
  EXPECT_EQ(outcome, std::future_status::ready) << "detaching waited for the banner call";
  caller.get();
}

}  // namespace
}  // namespace velmora::status
