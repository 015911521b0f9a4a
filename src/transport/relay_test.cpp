/*
 * Runs the host side of the relay join against a scripted fake relay and checks error texts, error
 * kinds, bytes left on the connection and the join lines the relay recorded. The first tests make
 * single joins through Join() or dialRelay(). The last ones run ConnectHostToRelay() on a thread
 * of its own, where RelayLoop supplies the stop source and a future that tells when the loop has
 * returned.
 */
#include "transport/relay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <future>
#include <thread>

#include "fakes/fake_relay.h"
#include "transport/tcp.h"

namespace velmora::transport {
namespace {

using namespace std::chrono_literals;
using fakes::FakeRelay;
using fakes::RelayAnswer;
using ::testing::ElementsAre;
using ::testing::StartsWith;

constexpr auto kLimit = 10s;  // a safety net; every case below ends long before it

std::unique_ptr<FakeRelay> StartRelay(std::vector<RelayAnswer> answers) {
  auto relay = FakeRelay::Start();
  EXPECT_TRUE(relay) << relay.error().Text();
  (*relay)->SetHostAnswers(std::move(answers));
  return std::move(*relay);
}

Result<std::unique_ptr<Connection>> Join(FakeRelay& relay, std::string_view password = "secret",
                                         std::chrono::milliseconds limit = kLimit) {
  // The empty stop token can never fire, so only `limit` bounds these joins.
  return dialRelay({}, relay.Address(), kRelayHostRole, "VMK-AAAA-BBBB-CCCC-DDDD", limit, password);
}

struct ReplyCase {
  const char* name;
  std::string reply;
  std::string rejection;  // empty: the join is accepted
};

class RelayReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(RelayReply, AcceptsWhatBeginsWithOkAndRejectsTheRestWithTheTrimmedText) {
  auto relay = StartRelay({RelayAnswer{GetParam().reply}});
  auto joined = Join(*relay);
  if (GetParam().rejection.empty()) {
    EXPECT_TRUE(joined) << joined.error().Text();
  } else {
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error().Text(), GetParam().rejection);
  }
}

// The reader drops the line feed and trimming takes the rest: "  OK\r\n" is read as "  OK\r" and
// becomes "OK". The check is a case-sensitive prefix test, so "OKAY" passes and "ok" does not. An
// empty line is a complete reply and is rejected with nothing after the colon and blank.
INSTANTIATE_TEST_SUITE_P(
    Table, RelayReply,
    ::testing::Values(ReplyCase{"BareOk", "OK\n", ""},
                      ReplyCase{"OkWithWords", "OK paired soon\n", ""},
                      ReplyCase{"OkAfterBlanksWithCarriageReturn", "  OK\r\n", ""},
                      ReplyCase{"OkAsPrefixOfAWord", "OKAY\n", ""},
                      ReplyCase{"ErrorWord", " ERR unknown key \n",
                                "relay rejected connection: ERR unknown key"},
                      ReplyCase{"EmptyLine", "\n", "relay rejected connection: "},
                      ReplyCase{"LowerCaseOk", "ok\n", "relay rejected connection: ok"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Relay, TheJoinLineCarriesRoleKeyAndPasswordUnaltered) {
  auto relay = StartRelay({RelayAnswer{}});
  ASSERT_TRUE(Join(*relay, "two words\tand tab"));
  EXPECT_THAT(relay->JoinLines(),
              ElementsAre("VELMOR_RELAY_JOIN host VMK-AAAA-BBBB-CCCC-DDDD two words\tand tab"));
  EXPECT_EQ(RelayJoinLine("host", "K", "p w"), "VELMOR_RELAY_JOIN host K p w\n");
}

TEST(Relay, SessionBytesInTheReplySegmentAreKept) {
  const std::string session = "\x16\x03\x01 client hello and more";
  // The reply and the session bytes form one answer, so a reader that buffered beyond the line
  // feed would take bytes that the later ReadFull() then waits for in vain.
  auto relay = StartRelay({RelayAnswer{"OK go\n" + session}});
  auto joined = Join(*relay);
  ASSERT_TRUE(joined) << joined.error().Text();
  std::string got(session.size(), '\0');
  ASSERT_TRUE(ReadFull(**joined, std::as_writable_bytes(std::span(got))));
  EXPECT_EQ(got, session);
}

TEST(Relay, AJoinedConnectionKeepsNoTimeLimit) {
  // The reply limit must not outlive the reply: a joined connection waits for its client, and a
  // session through it may last for hours. The limit also bounds the connect, so it leaves room
  // for a slow machine (a sanitizer build on a busy runner) to connect on loopback.
  const auto limit = 500ms;
  auto relay = StartRelay({RelayAnswer{"OK\n"}});
  auto joined = Join(*relay, "secret", limit);
  ASSERT_TRUE(joined) << joined.error().Text();
  auto read = std::async(std::launch::async, [&] {
    std::array<std::byte, 1> byte{};
    return (*joined)->Read(byte);
  });
  // Four limits make 2 s. Had the 500 ms deadline stayed on the connection, the read would have
  // ended with a timeout well before that, and the future would be ready.
  EXPECT_EQ(read.wait_for(4 * limit), std::future_status::timeout);
  (*joined)->Close();
  EXPECT_TRUE(read.get().error().Is(ErrorKind::closed));
}

struct FailureCase {
  const char* name;
  RelayAnswer answer;
  std::string prefix;
  ErrorKind kind;
};

class RelayReplyFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RelayReplyFailure, EndsTheJoinWithAResponseError) {
  auto relay = StartRelay({GetParam().answer});
  // The silent relay uses up all of these 200 ms, counted from when the join line was written; the
  // other cases fail on the bytes they get or on the end of the stream.
  auto joined = Join(*relay, "secret", 200ms);
  ASSERT_FALSE(joined);
  EXPECT_THAT(joined.error().Text(), StartsWith(GetParam().prefix));
  // ErrorKind::other in the table means that only the text is checked.
  if (GetParam().kind != ErrorKind::other) {
    EXPECT_TRUE(joined.error().Is(GetParam().kind));
  }
}

// The endless line is one byte over the limit: 4096 bytes are stored, and the 4097th, not being a
// line feed, fails the read.
INSTANTIATE_TEST_SUITE_P(
    Table, RelayReplyFailure,
    ::testing::Values(FailureCase{"NoReplyInTime", RelayAnswer{.silent = true},
                                  "relay handshake response error: ", ErrorKind::timeout},
                      FailureCase{"ClosedBeforeLineFeed", RelayAnswer{"NO"},
                                  "relay handshake response error: ", ErrorKind::end_of_stream},
                      FailureCase{"EndlessLine",
                                  RelayAnswer{std::string(kMaxRelayReplyLine + 1, 'O')},
                                  "relay handshake response error: reply line longer than",
                                  ErrorKind::other}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Relay, DialFailuresAreDialErrors) {
  // A port that was just free on loopback refuses the connection.
  std::string closed_address;
  {
    auto listener = TCPListener::Listen("127.0.0.1:0");
    ASSERT_TRUE(listener);
    closed_address = fmt::format("127.0.0.1:{}", listener->Port());
  }
  auto refused = dialRelay({}, closed_address, kRelayHostRole, "K", kLimit, "p");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().Text(), StartsWith("relay dial error: "));

  std::stop_source cancel;
  cancel.request_stop();
  auto relay = StartRelay({RelayAnswer{}});
  auto cancelled =
      dialRelay(cancel.get_token(), relay->Address(), kRelayHostRole, "K", kLimit, "p");
  ASSERT_FALSE(cancelled);
  EXPECT_THAT(cancelled.error().Text(), StartsWith("relay dial error: "));
  // The kind has to survive two wraps, "dial tcp" inside DialTCP() and "relay dial error" around
  // it.
  EXPECT_TRUE(cancelled.error().Is(ErrorKind::cancelled));
}

// Runs the relay loop of one folder on its own thread; `done` is ready once it has returned.
struct RelayLoop {
  std::stop_source cancel;
  std::promise<void> ended;
  std::future<void> done = ended.get_future();
  // Declared last and so destroyed first: the thread is joined while the stop source and the
  // promise it uses still exist.
  std::jthread thread;

  void Start(const FakeRelay& relay, RelayConnectionHandler handler, RelayTimings timings) {
    thread = std::jthread([this, address = relay.Address(), handler = std::move(handler), timings] {
      ConnectHostToRelay(cancel.get_token(), address, "VMK-1", "pw", handler, timings);
      ended.set_value();
    });
  }
  // The loop watches `cancel` and not the jthread's own token, so without this request the join in
  // the thread's destructor could wait for a loop that nobody ends.
  ~RelayLoop() { cancel.request_stop(); }
};

TEST(RelayLoop, JoinsAgainAtOnceWhenTheHandlerReturns) {
  auto relay = StartRelay({RelayAnswer{"OK\nfrom client"}});
  RelayLoop loop;
  int served = 0;
  // A pause after a success would hang this test: only failed joins may wait.
  loop.Start(
      *relay,
      [&](std::unique_ptr<Connection> connection) {
        std::array<std::byte, 11> got{};
        EXPECT_TRUE(ReadFull(*connection, got));
        // Stopping from inside the third handler call means the loop sees the request before it
        // could join a fourth time.
        if (++served == 3) loop.cancel.request_stop();
      },
      RelayTimings{.join_limit = kLimit, .retry_pause = 1h});
  ASSERT_EQ(loop.done.wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(served, 3);
  EXPECT_EQ(relay->JoinLines().size(), 3u);
}

TEST(RelayLoop, RetriesARejectedJoinAfterThePause) {
  // One join is refused outright, one ends without a complete line, and the third succeeds; both
  // kinds of failure must lead to another try.
  auto relay = StartRelay({RelayAnswer{"ERR busy\n"}, RelayAnswer{"NO"}, RelayAnswer{"OK\n"}});
  RelayLoop loop;
  loop.Start(
      *relay, [&](std::unique_ptr<Connection>) { loop.cancel.request_stop(); },
      RelayTimings{.join_limit = kLimit, .retry_pause = 10ms});
  ASSERT_EQ(loop.done.wait_for(kLimit), std::future_status::ready);
  EXPECT_THAT(relay->JoinLines(),
              ElementsAre("VELMOR_RELAY_JOIN host VMK-1 pw", "VELMOR_RELAY_JOIN host VMK-1 pw",
                          "VELMOR_RELAY_JOIN host VMK-1 pw"));
}

TEST(RelayLoop, CancellationEndsThePauseAndTheLoop) {
  auto relay = StartRelay({RelayAnswer{"ERR no\n"}});
  RelayLoop loop;
  loop.Start(
      *relay, [](std::unique_ptr<Connection>) { ADD_FAILURE() << "nothing was joined"; },
      RelayTimings{.join_limit = kLimit, .retry_pause = 1h});
  // Waiting for the join ensures that the loop is past its first stop check. With a pause of an
  // hour it can then end in time only if the stop cuts short whatever it is waiting in.
  ASSERT_TRUE(relay->WaitForJoins(1));
  loop.cancel.request_stop();
  EXPECT_EQ(loop.done.wait_for(kLimit), std::future_status::ready);
}

}  // namespace
}  // namespace velmora::transport
