/*
 * Checks the choice of internal client, the life of a single mapping, and the holder when a
 * refresh and a shutdown meet. A mapper that counts its calls stands in for the router. The tests
 * with two threads hold a refresh inside that mapper, wait until it is really there, and then fire
 * one of the two signals that may end it.
 */
#include "upnp/mapping.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

namespace velmora::upnp {
namespace {

TEST(UPnPChooseInternalClient, PrefersTheLANAddressThenTheLearnedOne) {
  struct Case {
    const char* hint;
    const char* local_ip;
    const char* want;
  };
  const Case cases[] = {
      {"192.168.1.20", "10.0.0.5", "192.168.1.20"},
      {"", "10.0.0.5", "10.0.0.5"},
      {"127.0.0.1", "10.0.0.5", "10.0.0.5"},
      {"127.0.0.1", "", "127.0.0.1"},
      {"", "", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseInternalClient(c.hint, c.local_ip), c.want) << c.hint << "/" << c.local_ip;
  }
}

// A protocol that records what it is asked; a refresh can be held until the test lets it go,
// and then returns cancelled when its token fired meanwhile.
struct Calls {
  // Guards the fields below while a refresh runs on another thread.
  std::mutex mutex;
  std::condition_variable changed;
  int refreshes = 0;
  int removals = 0;
  bool refresh_held = false;  // a refresh waits while this is true
  bool refresh_waiting = false;
  // Set by a removal that arrives before the refresh has finished, which the holder's lock must
  // prevent.
  bool removal_during_refresh = false;
  bool refreshing = false;
};

// The counts live in a Calls object owned by the test, because the mapper itself is destroyed with
// its mapping. That object must outlive the mapper.
class RecordingMapper final : public PortMapper {
 public:
  explicit RecordingMapper(Calls& calls) : calls_(calls) {}
  std::string_view Protocol() const override { return kPCPProtocol; }
  Result<Grant> Refresh(std::stop_token cancel) override {
    std::unique_lock lock(calls_.mutex);
    ++calls_.refreshes;
    calls_.refreshing = true;
    // Tells the test that the refresh has got as far as the mapper and is about to wait.
    calls_.refresh_waiting = calls_.refresh_held;
    calls_.changed.notify_all();
    // This kind of condition variable can wait with a stop token. With refresh_held false the wait
    // returns at once; a held refresh is woken by the token. The wait releases the mutex, so a
    // removal could enter meanwhile and would be recorded.
    std::condition_variable_any wait;
    wait.wait(lock, cancel, [&] { return !calls_.refresh_held; });
    calls_.refreshing = false;
    calls_.refresh_waiting = false;
    if (cancel.stop_requested()) return Fail(Error("operation cancelled", ErrorKind::cancelled));
    return Grant{.lifetime_seconds = 120, .external_ip = "198.51.100.9"};
  }
  Result<void> Remove() override {
    std::lock_guard lock(calls_.mutex);
    ++calls_.removals;
    calls_.removal_during_refresh = calls_.refreshing;
    return {};
  }

 private:
  Calls& calls_;
};

// The starting grant of 60 seconds differs from the 120 a refresh returns, and so does the
// address, so a test can tell which one the mapping keeps.
std::unique_ptr<Mapping> RecordedMapping(Calls& calls) {
  return std::make_unique<Mapping>(std::make_unique<RecordingMapper>(calls), 18420,
                                   Grant{.lifetime_seconds = 60, .external_ip = "198.51.100.1"});
}

TEST(UPnPMapping, RefreshKeepsTheGrantAndAClosedMappingIsNeitherRefreshedNorRemovedTwice) {
  Calls calls;
  auto mapping = RecordedMapping(calls);
  EXPECT_EQ(mapping->RouterProtocol(), kPCPProtocol);
  EXPECT_EQ(mapping->ExternalIP(), "198.51.100.1");
  ASSERT_TRUE(mapping->Refresh({}));
  EXPECT_EQ(mapping->Granted().lifetime_seconds, 120);
  EXPECT_EQ(mapping->ExternalIP(), "198.51.100.9");

  EXPECT_TRUE(mapping->Close());
  EXPECT_TRUE(mapping->Close());
  EXPECT_FALSE(mapping->Refresh({}));
  // The second Close succeeded without a second removal, and the refresh after it failed before it
  // reached the mapper.
  EXPECT_EQ(calls.refreshes, 1);
  EXPECT_EQ(calls.removals, 1);
}

TEST(UPnPMapping, WithoutAMapperNothingIsSentAndRefreshKeepsTheGrant) {
  // Without a mapper, a refresh succeeds with the grant given here.
  Mapping mapping(nullptr, 18420, Grant{});
  EXPECT_TRUE(mapping.Refresh({}));
  EXPECT_TRUE(mapping.Close());
  EXPECT_EQ(mapping.InternalPort(), mapping.ExternalPort());
  EXPECT_EQ(mapping.Protocol(), "TCP");
}

TEST(UPnPMappingHolder, ShutdownWithNothingHeldRemovesNothing) {
  MappingHolder holder;
  EXPECT_TRUE(holder.CloseAndClear());
  EXPECT_FALSE(holder.HoldsMapping());
  EXPECT_FALSE(holder.Refresh({}));
}

TEST(UPnPMappingHolder, AMappingStoredAfterTheShutdownIsRemovedAtOnce) {
  Calls calls;
  MappingHolder holder;
  // Nothing is held yet, but this call still marks the holder as shut.
  ASSERT_TRUE(holder.CloseAndClear());
  holder.Store(RecordedMapping(calls));
  EXPECT_FALSE(holder.HoldsMapping());
  EXPECT_EQ(calls.removals, 1);
}

// The shutdown cuts a refresh that waits on a silent router short instead of waiting it out,
// and removes the mapping only once the refresh has let go of it.
TEST(UPnPMappingHolder, ShutdownCutsARefreshShortThenRemoves) {
  Calls calls;
  // Set before the second thread starts, so it needs no lock.
  calls.refresh_held = true;
  MappingHolder holder;
  holder.Store(RecordedMapping(calls));
  // The empty token can never fire, so the shutdown alone can end this refresh.
  auto refresh = std::async(std::launch::async, [&] { return holder.Refresh({}); });
  {
    // Without this wait the shutdown could take the holder's lock first, and the refresh would
    // then fail for want of a mapping instead of being cancelled.
    std::unique_lock lock(calls.mutex);
    calls.changed.wait(lock, [&] { return calls.refresh_waiting; });
  }
  // Returns only after the refresh has released the holder's lock and the removal has been made.
  EXPECT_TRUE(holder.CloseAndClear());
  const Result<Grant> refreshed = refresh.get();
  ASSERT_FALSE(refreshed);
  EXPECT_TRUE(refreshed.error().Is(ErrorKind::cancelled)) << refreshed.error().Text();
  EXPECT_EQ(calls.removals, 1);
  EXPECT_FALSE(calls.removal_during_refresh);
  EXPECT_FALSE(holder.HoldsMapping());
}

TEST(UPnPMappingHolder, TheHostsStopCutsARefreshShortToo) {
  Calls calls;
  calls.refresh_held = true;
  MappingHolder holder;
  holder.Store(RecordedMapping(calls));
  std::stop_source stop;
  auto refresh = std::async(std::launch::async, [&] { return holder.Refresh(stop.get_token()); });
  {
    std::unique_lock lock(calls.mutex);
    calls.changed.wait(lock, [&] { return calls.refresh_waiting; });
  }
  stop.request_stop();
  const Result<Grant> refreshed = refresh.get();
  ASSERT_FALSE(refreshed);
  EXPECT_TRUE(refreshed.error().Is(ErrorKind::cancelled));
  // The host's stop ends the refresh but removes nothing: the mapping stays in the holder until
  // CloseAndClear is called.
  EXPECT_TRUE(holder.HoldsMapping());
  EXPECT_EQ(calls.removals, 0);
}

}  // namespace
}  // namespace velmora::upnp
