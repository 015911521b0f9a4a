// The host binary's command line, start-up failures, start line and signals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "e2e/host_config_json.h"
#include "support/host_process.h"
#include "support/test_client.h"
#include "transport/tcp.h"

namespace velmora::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct CommandLine {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string stderr_start;
  friend void PrintTo(const CommandLine& c, std::ostream* os) { *os << c.name; }
};

class HostCommandLine : public ::testing::TestWithParam<CommandLine> {};

TEST_P(HostCommandLine, EndsWithUsage) {
  TempDir dir;
  auto host = HostProcess::Spawn(GetParam().args, dir.Path() / "stderr.txt");
  ASSERT_TRUE(host.has_value()) << host.error().Text();
  const auto exit = host->WaitExit();
  ASSERT_TRUE(exit.has_value()) << "the host did not end";
  EXPECT_EQ(exit->code, GetParam().status);
  const std::string err = host->StderrText();
  EXPECT_THAT(err, StartsWith(GetParam().stderr_start));
  EXPECT_THAT(err, HasSubstr("Usage of velmora-host:"));
  EXPECT_THAT(err, HasSubstr("Listen TCP port"));
  EXPECT_FALSE(host->ReadLine().has_value()) << "nothing belongs on standard output";
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostCommandLine,
    ::testing::Values(
        CommandLine{"UnknownOption", {"-nogui", "-bogus"}, 2, "flag provided but not defined"},
        CommandLine{"PortNotANumber", {"-port", "eighty"}, 2, "invalid value \"eighty\""},
        CommandLine{"NoguiWithBadValue", {"-nogui=maybe"}, 2, "invalid boolean value"},
        CommandLine{"ShortHelp", {"-h"}, 0, "Usage of velmora-host:"},
        CommandLine{"LongHelp", {"--help"}, 0, "Usage of velmora-host:"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostStartup, AnUnreadableConfigurationEndsWithStatusOne) {
  TempDir dir;
  const auto config = dir.Write("host-config.json", "{\"folders\": [");
  auto host = HostProcess::Spawn({"-config", config.string(), "-nogui"}, dir.Path() / "err.txt");
  ASSERT_TRUE(host.has_value()) << host.error().Text();
  const auto exit = host->WaitExit();
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->code, 1);
  EXPECT_THAT(host->StderrText(), StartsWith("Config Error: Failed to load config: "));
  EXPECT_FALSE(host->ReadLine().has_value());
}

TEST(HostStartup, ATakenPortEndsWithStatusOne) {
  auto taken = transport::TCPListener::Listen(fmt::format("0.0.0.0:{}", kTestPort));
  ASSERT_TRUE(taken.has_value()) << taken.error().Text();
  TempDir dir;
  const auto config = dir.Write("host-config.json", HostConfigJSON({}));
  auto host = HostProcess::Spawn({"-config", config.string(), "-nogui"}, dir.Path() / "err.txt");
  ASSERT_TRUE(host.has_value()) << host.error().Text();
  const auto exit = host->WaitExit();
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->code, 1);
  EXPECT_THAT(host->StderrText(),
              StartsWith(fmt::format("Port Error: Failed to bind TCP port {}: ", kTestPort)));
}

TEST(HostStartup, TheStartLineComesThroughAPipeWhileTheHostRuns) {
  TempDir dir;
  const auto config = dir.Write("host-config.json", HostConfigJSON({}));
  auto host =
      HostProcess::Spawn({"-config", config.string(), "--nogui=true"}, dir.Path() / "err.txt");
  ASSERT_TRUE(host.has_value()) << host.error().Text();
  EXPECT_EQ(host->ReadLine(), HeadlessStartLine(kTestPort));
  // The line arrived while the host runs, not when its buffered output is flushed at exit.
  EXPECT_FALSE(host->WaitExit(std::chrono::milliseconds(0)).has_value());
  EXPECT_TRUE(TestClient::Connect(kTestPort).has_value());
}

TEST(HostStartup, AMissingConfigurationRunsWithTheDefaultPort) {
  TempDir dir;
  auto host = HostProcess::Spawn({"-config", (dir.Path() / "absent.json").string(), "-nogui"},
                                 dir.Path() / "err.txt");
  ASSERT_TRUE(host.has_value()) << host.error().Text();
  EXPECT_EQ(host->ReadLine(), HeadlessStartLine(18420));
  EXPECT_TRUE(TestClient::Connect(18420).has_value());
}

TEST(HostStartup, PortOptionReplacesTheConfiguredPort) {
  TempDir dir;
  auto host = StartHeadlessHost(dir, HostConfigJSON({}), {"-port", "18555"});
  ASSERT_TRUE(host.has_value()) << host.error().Text();
  EXPECT_TRUE(TestClient::Connect(18555).has_value());
  EXPECT_FALSE(TestClient::Connect(kTestPort).has_value());
}

TEST(HostStartup, PortZeroKeepsTheConfiguredPort) {
  TempDir dir;
  auto host = StartHeadlessHost(dir, HostConfigJSON({}), {"-port=0"});
  ASSERT_TRUE(host.has_value()) << host.error().Text();
  EXPECT_TRUE(TestClient::Connect(kTestPort).has_value());
}

class HostSignals : public ::testing::TestWithParam<int> {};

TEST_P(HostSignals, EndTheHostWithStatusZero) {
  TempDir dir;
  auto host = StartHeadlessHost(dir, HostConfigJSON({}));
  ASSERT_TRUE(host.has_value()) << host.error().Text();
  ASSERT_TRUE(host->SendSignal(GetParam()).has_value());
  const auto exit = host->WaitExit();
  ASSERT_TRUE(exit.has_value()) << "the host did not end";
  EXPECT_EQ(exit->signal, 0);
  EXPECT_EQ(exit->code, 0);
}

INSTANTIATE_TEST_SUITE_P(InterruptAndTerminate, HostSignals, ::testing::Values(SIGINT, SIGTERM));

}  // namespace
}  // namespace velmora::testing
