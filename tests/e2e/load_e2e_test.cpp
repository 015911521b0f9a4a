// Load on the host's port while a real sync runs: a burst of connection attempts of every kind,
// and slow peers that stay silent or trickle their handshake a byte at a time. The sync must
// complete; every other client must get its answer (the busy reply, or the end of its
// connection once its time limit is up); and the host must give back the descriptors and
// threads the load made it take. The figures are printed, the resident size among them: it is
// reported, not checked, because the allocator keeps freed pages in its per-thread arenas (with
// a thousand slow peers a round, the heap in use went back to 1.4 MB while the resident size
// levelled off near 130 MB after the second round).
//
// Every peer comes from a loopback address of its own, as clients on the Internet do: what one
// address may hold is the second test's matter.
//
// The test command runs the short form (one round, ~35 s, bounded by the 30 s limits on the
// first byte and the handshake). The long form takes its sizes from the environment:
//   VELMORA_LOAD_ROUNDS=10 VELMORA_LOAD_BURST=5000 VELMORA_LOAD_SLOW_PEERS=400
//   tests/netns-run.sh build/tests/e2e/load_e2e_test  (the three settings in its environment)
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "e2e/sync_fixture.h"
#include "host/handshake_bound.h"
#include "protocol/codec.h"
#include "support/process_stats.h"
#include "transport/tcp.h"

namespace velmora::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Past every limit the host documents for a peer that has not been admitted (30 s to the first
// byte, 30 s for the handshake from it): a peer still open then was never cut off.
constexpr auto kSafetyNet = seconds(45);

std::int64_t FromEnvironment(const char* name, std::int64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::stoll(text) : fallback;
}

struct LoadSizes {
  std::int64_t rounds = FromEnvironment("VELMORA_LOAD_ROUNDS", 1);
  std::int64_t burst = FromEnvironment("VELMORA_LOAD_BURST", 1000);
  std::int64_t slow_peers = FromEnvironment("VELMORA_LOAD_SLOW_PEERS", 40);
  std::int64_t workers = FromEnvironment("VELMORA_LOAD_WORKERS", 64);
};

// The largest of the values seen, safe to feed from many threads.
class Maximum {
 public:
  void Offer(std::int64_t value) {
    std::int64_t seen = max_.load();
    while (value > seen && !max_.compare_exchange_weak(seen, value)) {
    }
  }
  std::int64_t Get() const { return max_.load(); }

 private:
  std::atomic<std::int64_t> max_{0};
};

std::int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// Reads /proc of the host every few milliseconds and keeps the peaks.
class PeakSampler {
 public:
  explicit PeakSampler(pid_t pid)
      : thread_([this, pid](std::stop_token stop) { Run(stop, pid); }) {}

  ProcessStats Peaks() {
    thread_.request_stop();
    thread_.join();
    return {descriptors_.Get(), threads_.Get(), rss_.Get(), 0};
  }

 private:
  void Run(std::stop_token stop, pid_t pid) {
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
      if (auto stats = ReadProcessStats(pid)) {
        descriptors_.Offer(stats->descriptors);
        threads_.Offer(stats->threads);
        rss_.Offer(stats->rss_kib);
      }
      // A sampling period, not an ordering: nothing waits for this thread but its stop.
      stopped.wait_for(lock, stop, milliseconds(5), [] { return false; });
    }
  }

  Maximum descriptors_, threads_, rss_;
  std::jthread thread_;
};

// What the peers of one round saw.
struct Answers {
  std::atomic<std::int64_t> busy{0}, closed{0};
  Maximum busy_ms, garbage_ms, silent_ms, trickle_ms;

  // A peer that did not get what the host promises; the first few are kept for the report.
  void Wrong(std::string_view peer, std::string_view what) {
    std::lock_guard lock(mutex);
    if (++wrong_count <= 5) wrong_text += fmt::format("{}: {}; ", peer, what);
  }
  std::mutex mutex;
  std::int64_t wrong_count = 0;
  std::string wrong_text;
};

// The `index`th address of a block of 127.0.0.0/8 (block 0 is 127.0.0.x, where the sync's own
// client lives).
std::string LoopbackAddress(int block, std::int64_t index) {
  return fmt::format("127.{}.{}.{}", block, index / 250, index % 250 + 1);
}

Result<std::unique_ptr<transport::SocketConnection>> Dial(const std::string& source) {
  return DialFrom(source, kTestPort);
}

// Empty when the host ended the connection before the safety net (an end or a reset), else
// what happened instead.
std::string HostEnds(transport::Connection& connection) {
  connection.SetDeadline(Clock::now() + kSafetyNet);
  std::array<std::byte, 256> buf;
  for (;;) {
    const auto n = connection.Read(buf);
    if (!n) return n.error().Is(ErrorKind::timeout) ? "still open at the safety net" : "";
    if (*n == 0) return "";
  }
}

// One attempt of the burst, from `source`; the kinds take turns.
void Attempt(std::int64_t i, const std::string& source, Answers& answers) {
  const auto start = Clock::now();
  switch (i % 3) {
    case 0: {  // connects and leaves at once
      if (auto connection = Dial(source); !connection)
        answers.Wrong("leaving", connection.error().Text());
      return;
    }
    case 1: {  // speaks something other than TLS
      auto connection = Dial(source);
      if (!connection) return answers.Wrong("non-TLS", connection.error().Text());
      constexpr std::string_view kRequest = "GET / HTTP/1.0\r\n\r\n";
      // A failed write means the host has already hung up, which is what is checked next.
      (void)(*connection)->Write(std::as_bytes(std::span(kRequest)));
      if (const auto wrong = HostEnds(**connection); !wrong.empty()) {
        return answers.Wrong("non-TLS", wrong);
      }
      ++answers.closed;
      answers.garbage_ms.Offer(MsSince(start));
      return;
    }
    default: {  // a client that must be told the host is busy
      auto client = TestClient::ConnectFrom(source, kTestPort);
      if (!client) return answers.Wrong("busy", client.error().Text());
      client->Connection().SetDeadline(Clock::now() + kSafetyNet);
      auto frame = client->ReadFrame();
      if (!frame) return answers.Wrong("busy", frame.error().Text());
      protocol::ErrorMessage message;
      if (frame->type != static_cast<std::uint8_t>(protocol::MsgType::MsgError) ||
          !protocol::DecodeJSON(frame->payload, message) ||
          message.message != "Host is busy: another sync session is in progress") {
        return answers.Wrong("busy", fmt::format("frame type {}", frame->type));
      }
      ++answers.busy;
      answers.busy_ms.Offer(MsSince(start));
    }
  }
}

// A peer that connects and sends nothing.
void SilentPeer(const std::string& source, Answers& answers) {
  const auto start = Clock::now();
  auto connection = Dial(source);
  if (!connection) return answers.Wrong("silent", connection.error().Text());
  if (const auto wrong = HostEnds(**connection); !wrong.empty()) {
    return answers.Wrong("silent", wrong);
  }
  answers.silent_ms.Offer(MsSince(start));
}

// A peer that sends the start of a TLS handshake one byte a second until the host ends it.
void TricklingPeer(const std::string& source, Answers& answers) {
  // A handshake record announcing 512 bytes: the host cannot finish reading it from a trickle.
  std::vector<std::uint8_t> bytes{0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xfc, 0x03, 0x03};
  bytes.resize(512, 0);
  auto dialled = Dial(source);
  if (!dialled) return answers.Wrong("trickling", dialled.error().Text());
  transport::Connection& connection = **dialled;
  const auto start = Clock::now();
  std::array<std::byte, 64> buf;
  for (const std::uint8_t byte : bytes) {
    const std::byte one{byte};
    if (!connection.Write(std::span(&one, 1))) break;  // the host has ended it
    // The pause between bytes is the load's pattern; it ends early when the host hangs up.
    connection.SetDeadline(Clock::now() + seconds(1));
    const auto n = connection.Read(buf);
    if (!n ? !n.error().Is(ErrorKind::timeout) : *n == 0) break;
    if (Clock::now() - start > kSafetyNet) return answers.Wrong("trickling", "never cut off");
  }
  answers.trickle_ms.Offer(MsSince(start));
}

using HostUnderLoad = SyncFixture;

TEST_F(HostUnderLoad, ASyncCompletesAndEveryoneIsAnsweredAndTheHostGivesEverythingBack) {
  const LoadSizes sizes;
  StartHost();
  SyncOneFile("warm-up.txt", "so that lazily made things exist before the baseline");
  const auto base = ReadProcessStats(host_->Pid());
  ASSERT_TRUE(base.has_value()) << base.error().Text();

  const std::string content(16 << 20, 's');
  for (std::int64_t round = 0; round < sizes.rounds; ++round) {
    const std::string name = fmt::format("round-{}.bin", round);
    const auto file = FileEntryFor(name, content, kFileTime);
    PeakSampler sampler(host_->Pid());
    Answers answers;
    // The session holds the lock all through the burst, and its file goes over meanwhile.
    auto session = BeginSession({{file}, {}, file.size});
    std::latch burst_over(1);
    std::jthread sync([&] {
      EXPECT_TRUE(Transfer(session, file, content).success);
      burst_over.wait();
      EXPECT_TRUE(Finish(session).success);
    });
    std::vector<std::jthread> slow;
    for (std::int64_t i = 0; i < sizes.slow_peers; ++i) {
      slow.emplace_back(i % 2 == 0 ? SilentPeer : TricklingPeer, LoopbackAddress(2, i),
                        std::ref(answers));
    }
    std::atomic<std::int64_t> next{0};
    const auto burst_start = Clock::now();
    {
      std::vector<std::jthread> workers;
      for (std::int64_t w = 0; w < sizes.workers; ++w) {
        workers.emplace_back([&, source = LoopbackAddress(1, w)] {
          for (std::int64_t i = next++; i < sizes.burst; i = next++) Attempt(i, source, answers);
        });
      }
    }
    const std::int64_t burst_ms = MsSince(burst_start);
    burst_over.count_down();
    sync.join();
    EXPECT_EQ(ReadWholeFile(target_ / name), content);
    slow.clear();

    const auto after = SettleTo(*base);
    const auto peaks = sampler.Peaks();
    EXPECT_EQ(answers.wrong_count, 0) << answers.wrong_text;
    EXPECT_EQ(answers.busy.load(), sizes.burst / 3);
    // Idle tasks (the offer polls, the heartbeat) may hold a descriptor or a thread for a
    // moment at either reading, so the load's own are gone when nothing is above the baseline.
    EXPECT_LE(after.descriptors, base->descriptors);
    EXPECT_LE(after.threads, base->threads);
    const std::string report = fmt::format(
        "round {}: burst {} in {} ms (busy replies {}, max {} ms; non-TLS peers ended, max {} ms), "
        "slow peers {} (silent ended after max {} ms, trickling after max {} ms); "
        "host baseline fds {} threads {} RSS {} KiB; peaks fds {} threads {} RSS {} KiB "
        "(HWM {} KiB); after fds {} threads {} RSS {} KiB",
        round, sizes.burst, burst_ms, answers.busy.load(), answers.busy_ms.Get(),
        answers.garbage_ms.Get(), sizes.slow_peers, answers.silent_ms.Get(),
        answers.trickle_ms.Get(), base->descriptors, base->threads, base->rss_kib,
        peaks.descriptors, peaks.threads, peaks.rss_kib, after.peak_rss_kib, after.descriptors,
        after.threads, after.rss_kib);
    std::printf("%s\n", report.c_str());
    RecordProperty(fmt::format("round{}", round), report);
  }
}

// One address opens a thousand connections and says nothing, against a host whose descriptors
// are limited to 1,024 (a common default). It holds only its few places in the handshake, the
// rest are closed at once, and a real sync from another address goes through while the idle
// peers it kept still wait out their first byte's limit: the sync never waited for them.
TEST_F(HostUnderLoad, IdleSocketsFromOneAddressDoNotDelayASyncFromAnother) {
  StartHost();
  const rlimit host_limit{1024, 1024};
  ASSERT_EQ(::prlimit(host_->Pid(), RLIMIT_NOFILE, &host_limit, nullptr), 0);
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  own.rlim_cur = own.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
  const auto idle_count =
      std::min<std::int64_t>(1000, static_cast<std::int64_t>(own.rlim_cur) - 200);

  std::vector<std::unique_ptr<transport::SocketConnection>> idle;
  for (std::int64_t i = 0; i < idle_count; ++i) {
    auto connection = DialFrom("127.0.0.1", kTestPort);
    ASSERT_TRUE(connection.has_value()) << connection.error().Text();
    idle.push_back(std::move(*connection));
  }

  const auto start = Clock::now();
  const std::string content = "through at once";
  const auto file = FileEntryFor("real.txt", content, kFileTime);
  auto client = BeginSession({{file}, {}, file.size}, "127.0.0.2");
  EXPECT_TRUE(Transfer(client, file, content).success);
  EXPECT_TRUE(Finish(client).success);
  const std::int64_t sync_ms = MsSince(start);

  std::int64_t still_waiting = 0;
  std::array<std::byte, 16> buf;
  for (auto& connection : idle) {
    connection->SetDeadline(Clock::now() + milliseconds(1));
    const auto n = connection->Read(buf);
    if (!n && n.error().Is(ErrorKind::timeout)) ++still_waiting;
  }
  const std::string report = fmt::format(
      "a sync from 127.0.0.2 took {} ms with {} idle connections from 127.0.0.1 (host limited "
      "to 1024 descriptors); {} of them still waiting in their handshake afterwards",
      sync_ms, idle_count, still_waiting);
  std::printf("%s\n", report.c_str());
  RecordProperty("idle_from_one_address", report);
  EXPECT_GE(still_waiting, 1);
  EXPECT_LE(still_waiting, static_cast<std::int64_t>(host::kHandshakesPerAddress));
}

}  // namespace
}  // namespace velmora::testing
