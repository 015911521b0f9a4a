// A client that vanishes in the middle of a frame or of a file's content: the session ends
// without a summary, nothing is recorded or half-written, and the next client gets in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "e2e/sync_fixture.h"
#include "protocol/codec.h"
#include "support/vanishing_client.h"

namespace velmora::testing {
namespace {

using protocol::MsgType;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kContent(64 * 1024, 'c');

enum class Vanish { end_of_stream, reset, end_inside_record };

struct Case {
  const char* name;
  // What the client sends after its manifest, before it vanishes.
  std::function<void(TestClient&)> send;
  Vanish how;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

void SendBytes(TestClient& client, std::span<const std::byte> bytes) {
  ASSERT_TRUE(client.Connection().Write(bytes).has_value());
}

void HalfAFrameHeader(TestClient& client) {
  const std::array<std::byte, 2> header{std::byte{0}, std::byte{0}};
  SendBytes(client, header);
}

void HalfAFrameBody(TestClient& client) {
  // A file header frame announcing 100 payload bytes, of which 10 arrive.
  std::array<std::byte, 15> frame{std::byte{0}, std::byte{0}, std::byte{0}, std::byte{101},
                                  std::byte{static_cast<std::uint8_t>(MsgType::MsgFileHeader)}};
  frame.back() = std::byte{'{'};
  SendBytes(client, frame);
}

void HalfAFile(TestClient& client) {
  const auto entry = FileEntryFor("cut.bin", kContent, kFileTime);
  ASSERT_TRUE(client.SendFile(entry, std::string_view(kContent).substr(0, 1000)).has_value());
}

class VanishingClients : public SyncFixture, public ::testing::WithParamInterface<Case> {
 protected:
  // Admits a client; the vanished one may still hold the session for a moment after a reset,
  // which the host has no way to announce, so a busy answer is met by asking again.
  TestClient AdmitNextClient() {
    for (int attempt = 0; attempt < 1000; ++attempt) {
      auto client = TestClient::Connect(kTestPort);
      if (!client) break;
      if (!client->SendHello(MakeHello(kSyncKey, kSyncPassword, "next")).has_value()) break;
      auto frame = client->ReadFrame();
      if (!frame) break;
      if (frame->type == static_cast<std::uint8_t>(MsgType::MsgAuthResponse)) {
        return std::move(*client);
      }
    }
    ADD_FAILURE() << "the next client never got in";
    std::abort();
  }
};

TEST_P(VanishingClients, EndTheSessionUnrecordedAndLetTheNextClientIn) {
  StartHost();
  const auto entry = FileEntryFor("cut.bin", kContent, kFileTime);
  auto vanishing = VanishingClient::Connect(kTestPort);
  ASSERT_TRUE(vanishing.has_value()) << vanishing.error().Text();
  TestClient& client = vanishing->Client();
  const auto welcome = client.Authenticate(MakeHello(kSyncKey, kSyncPassword, "vanishing"));
  ASSERT_TRUE(welcome.has_value() && welcome->success);
  ASSERT_TRUE(client.Send(MsgType::MsgManifest, protocol::ManifestMessage{{entry}, {}, 0}));
  ASSERT_TRUE(client.Read<protocol::SyncPlanResponse>(MsgType::MsgSyncPlan).has_value());
  GetParam().send(client);
  switch (GetParam().how) {
    case Vanish::end_of_stream:
      ASSERT_TRUE(client.EndStream().has_value());
      break;
    case Vanish::end_inside_record:
      ASSERT_TRUE(vanishing->EndInsideRecord().has_value());
      break;
    case Vanish::reset:
      vanishing->Reset();
      break;
  }
  if (GetParam().how != Vanish::reset) {
    // The host may still fail the cut file, then closes without a summary.
    for (auto frame = client.ReadFrame(); frame; frame = client.ReadFrame()) {
      protocol::FileAckMessage ack;
      ASSERT_EQ(frame->type, static_cast<std::uint8_t>(MsgType::MsgFileAck));
      ASSERT_TRUE(protocol::DecodeJSON(frame->payload, ack).has_value());
      EXPECT_FALSE(ack.success);
    }
  }

  auto next = AdmitNextClient();
  ASSERT_TRUE(next.Send(MsgType::MsgManifest, protocol::ManifestMessage{{entry}, {}, 0}));
  auto plan = next.Read<protocol::SyncPlanResponse>(MsgType::MsgSyncPlan);
  ASSERT_TRUE(plan.has_value()) << plan.error().Text();
  EXPECT_EQ(SavedLastSync(), "") << "the vanished session was recorded";
  EXPECT_THAT(plan->files_to_download, ElementsAre("cut.bin"));
  EXPECT_TRUE(EntriesOf(target_).empty());
  EXPECT_TRUE(Transfer(next, entry, kContent).success);
  EXPECT_EQ(Finish(next).files_created, 1);
  // The first console line is the next session's: the vanished one wrote none.
  const auto line = host_->ReadLine();
  ASSERT_TRUE(line.has_value());
  EXPECT_THAT(*line, HasSubstr("(Transferred 1 files, "));
  EXPECT_NE(SavedLastSync(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, VanishingClients,
    ::testing::Values(Case{"InsideAFrameHeader", HalfAFrameHeader, Vanish::end_of_stream},
                      Case{"InsideAFrameBody", HalfAFrameBody, Vanish::end_of_stream},
                      Case{"InsideAFrameByReset", HalfAFrameBody, Vanish::reset},
                      Case{"InsideAFileByReset", HalfAFile, Vanish::reset},
                      Case{"InsideAFileInsideATLSRecord", HalfAFile, Vanish::end_inside_record}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::testing
