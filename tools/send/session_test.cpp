#include "session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "base/strings.h"
#include "local_scan.h"
#include "protocol/auth_proof.h"
#include "protocol/codec.h"
#include "protocol/digest.h"
#include "support/host_process.h"
#include "transport/socket_connection.h"

namespace velmora::send {
namespace {

using protocol::MsgType;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

constexpr std::string_view kPassword = "correct horse";

std::string Str(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// How the fake host behaves.
struct HostScript {
  std::optional<std::string> busy;                  // send this error in place of the admission
  std::string refusal;                              // refuse the hello with this text
  std::vector<std::string> download;                // the plan's files_to_download
  std::map<std::string, std::string> refuse_files;  // path -> ack error
  // Acks are held back until this many files have arrived (or the last planned one), so a
  // client that waited for each ack before sending on would never finish.
  std::size_t ack_batch = 1;
  // What the real host does between the summary and the close: record the sync, release its
  // session lock.
  std::chrono::milliseconds bookkeeping{0};
};

// What the fake host saw.
struct HostRecord {
  protocol::HelloMessage hello;
  protocol::ManifestMessage manifest;
  std::map<std::string, std::string> received;  // path -> content
  std::vector<protocol::FileHeaderMessage> headers;
  bool transfer_done = false;
};

// A host that speaks the conversation from its side, checking each digest as the real one does.
// `closed` is set just before the connection closes after the summary.
void RunFakeHost(transport::Connection& c, const HostScript& script, HostRecord& record,
                 std::atomic<bool>& closed) {
  if (script.busy) {
    (void)protocol::WriteJSON(c, MsgType::MsgError, protocol::ErrorMessage{*script.busy});
    c.Close();
    return;
  }
  if (!protocol::ReadJSON(c, MsgType::MsgHello, record.hello)) return;
  protocol::AuthResponseMessage answer;
  answer.success =
      script.refusal.empty() &&
      protocol::VerifyAuthProof(kPassword, record.hello.client_name, record.hello.auth_proof);
  answer.error_message = answer.success ? "" : script.refusal;
  answer.host_name = "fakehost";
  (void)protocol::WriteJSON(c, MsgType::MsgAuthResponse, answer);
  if (!answer.success) return c.Close();
  if (!protocol::ReadJSON(c, MsgType::MsgManifest, record.manifest)) return;
  protocol::SyncPlanResponse plan;
  plan.files_to_download = script.download;
  (void)protocol::WriteJSON(c, MsgType::MsgSyncPlan, plan);

  std::vector<protocol::FileAckMessage> held;
  std::int64_t created = 0;
  for (;;) {
    auto frame = protocol::ReadFrame(c);
    if (!frame) return;
    if (frame->type == static_cast<std::uint8_t>(MsgType::MsgTransferDone)) break;
    protocol::FileHeaderMessage header;
    if (!protocol::DecodeJSON(frame->payload, header)) return;
    std::vector<std::byte> content(static_cast<std::size_t>(header.size));
    if (!content.empty() && !ReadFull(c, content)) return;
    protocol::SHA256 sha;
    sha.Update(content);
    protocol::FileAckMessage ack{header.rel_path, true, ""};
    if (sha.FinishHex() != header.hash) ack = {header.rel_path, false, "digest mismatch"};
    if (auto r = script.refuse_files.find(header.rel_path); r != script.refuse_files.end()) {
      ack = {header.rel_path, false, r->second};
    }
    if (ack.success) ++created;
    record.received[header.rel_path] = Str(content);
    record.headers.push_back(header);
    held.push_back(ack);
    if (held.size() >= script.ack_batch || record.headers.size() == script.download.size()) {
      for (const auto& a : held) (void)protocol::WriteJSON(c, MsgType::MsgFileAck, a);
      held.clear();
    }
  }
  for (const auto& a : held) (void)protocol::WriteJSON(c, MsgType::MsgFileAck, a);
  record.transfer_done = true;
  protocol::SummaryMessage summary;
  summary.success = true;
  summary.files_created = created;
  (void)protocol::WriteJSON(c, MsgType::MsgSummary, summary);
  std::this_thread::sleep_for(script.bookkeeping);
  closed = true;
  c.Close();
}

class CountingObserver final : public TransferObserver {
 public:
  void PlanReceived(const protocol::SyncPlanResponse& plan) override {
    planned = plan.files_to_download.size();
  }
  void ContentSent(std::size_t bytes) override { bytes_sent += bytes; }
  void FileAnswered() override { ++answered; }
  std::size_t planned = 0;
  std::size_t bytes_sent = 0;
  std::size_t answered = 0;
};

class SessionTest : public ::testing::Test {
 protected:
  void WriteFile(const std::string& rel, const std::string& content) {
    const auto p = dir_.Path() / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }

  Result<SessionOutcome> Run(const HostScript& script, SessionSettings settings = {},
                             std::string password = std::string(kPassword)) {
    auto scan = ScanFolder(dir_.Path().string(), false);
    if (!scan) return Fail(scan.error());
    auto pair = transport::MakeSocketPair();
    if (!pair) return Fail(pair.error());
    // A safety net only: a client that stalls fails the test instead of hanging it.
    pair->first->SetIdleTimeout(std::chrono::seconds(20));
    pair->second->SetIdleTimeout(std::chrono::seconds(20));
    std::jthread host([&] { RunFakeHost(*pair->second, script, record_, host_closed_); });
    SessionRequest request{dir_.Path().string(), "laptop", "VMK-TEST", std::move(password),
                           std::move(scan->manifest)};
    auto outcome = RunSession(*pair->first, request, observer_, settings);
    host_closed_first_ = host_closed_;
    pair->first->Close();
    host.join();
    return outcome;
  }

  testing::TempDir dir_;
  HostRecord record_;
  std::atomic<bool> host_closed_ = false;
  bool host_closed_first_ = false;  // when RunSession returned
  CountingObserver observer_;
};

TEST_F(SessionTest, SendsThePlannedFilesWithTheirDigestsSmallAndLarge) {
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  WriteFile("big.bin", big);
  WriteFile("d/small.txt", "small");
  WriteFile("d/empty", "");
  WriteFile("kept.txt", "already on the host");

  SessionSettings settings;
  settings.output_buffer = 64 * 1024;  // smaller than the big file: it goes out in pieces
  auto outcome = Run({.download = {"big.bin", "d/empty", "d/small.txt"}}, settings);
  ASSERT_TRUE(outcome) << outcome.error().Text();

  EXPECT_EQ(record_.hello.magic, "VELMOR01");
  EXPECT_EQ(record_.hello.sync_key, "VMK-TEST");
  EXPECT_EQ(record_.manifest.files.size(), 4u);
  EXPECT_THAT(record_.manifest.directories, ElementsAre("d"));
  EXPECT_THAT(record_.received, UnorderedElementsAre(Pair("big.bin", big), Pair("d/empty", ""),
                                                     Pair("d/small.txt", "small")));
  EXPECT_TRUE(record_.transfer_done);
  EXPECT_THAT(outcome->failed, IsEmpty());
  EXPECT_EQ(outcome->summary.files_created, 3);
  EXPECT_EQ(outcome->welcome.host_name, "fakehost");
  EXPECT_EQ(observer_.planned, 3u);
  EXPECT_EQ(observer_.answered, 3u);
  EXPECT_EQ(observer_.bytes_sent, big.size() + 5);
}

TEST_F(SessionTest, ReturnsOnlyOnceTheHostHasClosedAfterItsSummary) {
  // Until the host closes, its session lock may still be held: a sync started the moment this
  // one returned would be refused as busy.
  WriteFile("a.txt", "a");
  auto outcome = Run({.download = {"a.txt"}, .bookkeeping = std::chrono::milliseconds(200)});
  ASSERT_TRUE(outcome) << outcome.error().Text();
  EXPECT_TRUE(outcome->summary.success);
  EXPECT_TRUE(host_closed_first_);
}

TEST_F(SessionTest, PipelinesFilesAheadOfTheirAcknowledgements) {
  std::vector<std::string> paths;
  for (int i = 0; i < 50; ++i) {
    paths.push_back(fmt::format("f{:02d}", i));
    WriteFile(paths.back(), std::string(static_cast<std::size_t>(i) * 100, 'x'));
  }
  SessionSettings settings;
  settings.window = 8;
  auto outcome = Run({.download = paths, .ack_batch = 8}, settings);
  ASSERT_TRUE(outcome) << outcome.error().Text();
  EXPECT_EQ(record_.received.size(), 50u);
  EXPECT_EQ(outcome->summary.files_created, 50);
}

// Refusals repeat the path: with long paths, the acks of a full window of files overflow the
// socket buffers, and a client that read none of them before its window was full would stall
// against a host blocked on writing them (the connection's idle limit ends such a stall).
TEST_F(SessionTest, LongRefusalsDoNotStallTheStream) {
  std::string deep;
  for (int level = 0; level < 12; ++level)
    deep += std::string(240, static_cast<char>('a' + level)) + "/";
  HostScript script;
  for (int i = 0; i < 80; ++i) {
    script.download.push_back(fmt::format("{}f{:02d}", deep, i));
    WriteFile(script.download.back(), std::string(8192, 'x'));
    script.refuse_files[script.download.back()] =
        fmt::format("could not create {} in place of {}", Quote(script.download.back()),
                    Quote(script.download.back()));
  }
  auto outcome = Run(script);
  ASSERT_TRUE(outcome) << outcome.error().Text();
  EXPECT_EQ(outcome->failed.size(), 80u);
  EXPECT_EQ(observer_.answered, 80u);
}

TEST_F(SessionTest, ReportsEachFileTheHostRefusedOrThatCannotBeSent) {
  WriteFile("good", "g");
  WriteFile("refused", "r");
  WriteFile("vanishes", "v");
  WriteFile("after", "a");
  auto scan = ScanFolder(dir_.Path().string(), false);
  std::filesystem::remove(dir_.Path() / "vanishes");
  // The manifest still lists "vanishes": it was scanned before it went.
  auto pair = transport::MakeSocketPair();
  ASSERT_TRUE(pair);
  HostScript script{.download = {"good", "refused", "vanishes", "not-ours", "after"},
                    .refuse_files = {{"refused", "could not create temp file: disk full"}}};
  std::jthread host([&] { RunFakeHost(*pair->second, script, record_, host_closed_); });
  SessionRequest request{dir_.Path().string(), "laptop", "VMK-TEST", std::string(kPassword),
                         std::move(scan->manifest)};
  auto outcome = RunSession(*pair->first, request, observer_);
  pair->first->Close();
  host.join();

  ASSERT_TRUE(outcome) << outcome.error().Text();
  ASSERT_EQ(outcome->failed.size(), 3u);
  std::map<std::string, std::string> failed;
  for (const auto& f : outcome->failed) failed[f.rel_path] = f.error;
  EXPECT_EQ(failed["refused"], "could not create temp file: disk full");
  EXPECT_THAT(failed["vanishes"], HasSubstr("cannot open"));
  EXPECT_THAT(failed["not-ours"], HasSubstr("not in this folder"));
  EXPECT_THAT(record_.received,
              UnorderedElementsAre(Pair("good", "g"), Pair("refused", "r"), Pair("after", "a")));
  EXPECT_EQ(observer_.answered, 5u);
}

TEST_F(SessionTest, RefusalsBecomeErrorsWithTheHostsText) {
  struct Case {
    HostScript script;
    std::string password;
    std::string expected;
  };
  const Case cases[] = {
      {{.busy = "Host is busy: another sync session is in progress"},
       std::string(kPassword),
       "the host refused the session: Host is busy: another sync session is in progress"},
      {{.refusal = "Sync Key \"VMK-TEST\" is not registered on this Host"},
       std::string(kPassword),
       "the host refused the session: Sync Key \"VMK-TEST\" is not registered on this Host"},
      {{}, "wrong password", "the host refused the session: "},
  };
  for (const auto& c : cases) {
    record_ = {};
    auto outcome = Run(c.script, {}, c.password);
    ASSERT_FALSE(outcome) << c.expected;
    EXPECT_EQ(outcome.error().Text(), c.expected);
  }
}

}  // namespace
}  // namespace velmora::send
