// The sending client against the running host binary: refusals with their exit status, and
// real folders mirrored.
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "base/unique_fd.h"
#include "protocol/codec.h"
#include "support/host_process.h"
#include "support/test_client.h"

extern char** environ;

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr int kPort = 18420;
constexpr const char* kKey = "VMK-0A1B-2C3D-4E5F-6071";
constexpr const char* kPassword = "s3cret pass";

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct SendRun {
  std::optional<int> status;  // nothing when it did not end in time, or died of a signal
  std::string out;
  std::string err;
};

// Runs velmora-send to its end, standard output and error into files of `dir`.
SendRun runSend(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv_text{VELMORA_SEND_BINARY};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const fs::path out = dir.path() / "send-out.txt";
  const fs::path err = dir.path() / "send-err.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {std::nullopt, "", "spawn failed"};
  // A generous safety net: a client that hangs fails the test instead of stalling the suite.
  const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  pollfd p{pidfd.get(), POLLIN, 0};
  if (::poll(&p, 1, 120'000) != 1) {
    ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  SendRun run{std::nullopt, slurp(out), slurp(err)};
  if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  return run;
}

void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Names, kinds and contents of everything below `root`, for comparing two trees.
std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    tree[rel] = e.is_directory() ? "<dir>"
                                 : fmt::format("{} @{}", slurp(e.path()),
                                               e.last_write_time().time_since_epoch().count());
  }
  return tree;
}

class SendE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = dir_.path() / "source";
    target_ = dir_.path() / "mirror";
    fs::create_directories(source_);
    nlohmann::json folder = {{"id", kKey},
                             {"name", "Work \"Docs\""},
                             {"sync_key", kKey},
                             {"password_enc", kPassword},
                             {"target_folder", target_.string()}};
    // The coordination server is a closed loopback port: whatever the host sends there fails
    // at once and never leaves the machine.
    const nlohmann::json config = {{"folders", nlohmann::json::array({folder})},
                                   {"server_url", "https://127.0.0.1:9/syncconn/"},
                                   {"listen_port", kPort}};
    auto host = StartHeadlessHost(dir_, config.dump());
    ASSERT_TRUE(host.has_value()) << host.error().text();
    host_.emplace(std::move(*host));
    password_file_ = dir_.write("password.txt", std::string(kPassword) + "\n");
  }

  SendRun send(const std::string& key = kKey, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{
        source_.string(),        "127.0.0.1", "--key",     key, "--password-file",
        password_file_.string(), "--name",    "e2e-laptop"};
    args.insert(args.end(), extra.begin(), extra.end());
    return runSend(dir_, args);
  }

  TempDir dir_;
  fs::path source_;
  fs::path target_;
  fs::path password_file_;
  std::optional<HostProcess> host_;
};

TEST_F(SendE2E, RefusalsEndWithStatusOneAndTheHostsText) {
  struct Case {
    const char* name;
    std::string password;
    std::string key;
    std::string message;
  };
  const Case cases[] = {
      {"wrong password", "not it", kKey,
       "velmora-send: the host refused the session: Incorrect password for folder "
       "\"Work \\\"Docs\\\"\". Authentication rejected.\n"},
      {"unknown key", kPassword, "VMK-FFFF-FFFF-FFFF-FFFF",
       "velmora-send: the host refused the session: Sync Key \"VMK-FFFF-FFFF-FFFF-FFFF\" is not "
       "registered on this Host\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    password_file_ = dir_.write("password.txt", c.password);
    const SendRun run = send(c.key);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.out, "");
  }
}

// Two bare clients race for the session lock; the one told "busy" shows that the other holds
// it, and holds it while it waits for its hello. The client started then must be refused.
TEST_F(SendE2E, ABusyHostIsReported) {
  std::array<std::optional<TestClient>, 2> holders;
  for (auto& h : holders) {
    auto client = TestClient::Connect(kPort);
    ASSERT_TRUE(client.has_value()) << client.error().text();
    h.emplace(std::move(*client));
  }
  std::promise<int> first_answered;
  std::array<std::future<void>, 2> readers;
  std::array<std::once_flag, 1> once;
  for (int i = 0; i < 2; ++i) {
    readers[i] = std::async(std::launch::async, [&, i] {
      (void)holders[i]->readFrame();
      std::call_once(once[0], [&] { first_answered.set_value(i); });
    });
  }
  auto refused = first_answered.get_future();
  ASSERT_EQ(refused.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const int holder = 1 - refused.get();

  const SendRun run = send();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "velmora-send: the host refused the session: Host is busy: another sync session is "
            "in progress\n");
  holders[holder]->close();
}

TEST_F(SendE2E, MirrorsAFolderThenSendsNothingThenDeletes) {
  std::string big(3 * 1024 * 1024 + 5, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) % 253);
  writeFile(source_ / "media" / "big.bin", big);
  for (int i = 0; i < 1000; ++i) {
    writeFile(source_ / fmt::format("small/d{}/f{:04d}.txt", i % 10, i), fmt::format("file {}", i));
  }
  fs::create_directories(source_ / "empty" / "nested-empty");
  writeFile(source_ / "top.txt", "top");

  const SendRun first = send();
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_THAT(first.out,
              HasSubstr(": 1002 created, 0 deleted, 0 directories deleted, 0 up to date"));
  EXPECT_EQ(treeOf(target_), treeOf(source_));

  const SendRun second = send();
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_THAT(second.out,
              HasSubstr(": 0 created, 0 deleted, 0 directories deleted, 1002 up to date, 0 bytes"));

  fs::remove(source_ / "top.txt");
  fs::remove_all(source_ / "small" / "d3");
  const SendRun third = send();
  ASSERT_EQ(third.status, 0) << third.err;
  EXPECT_THAT(third.out,
              HasSubstr(": 0 created, 101 deleted, 1 directories deleted, 901 up to date"));
  EXPECT_EQ(treeOf(target_), treeOf(source_));
}

TEST_F(SendE2E, ChecksumModeComparesRetouchedFilesByContent) {
  writeFile(source_ / "a.txt", "same content");
  const SendRun first = send(kKey, {"--checksum"});
  ASSERT_EQ(first.status, 0) << first.err;
  // Touched, not changed: without digests it would be sent again.
  fs::last_write_time(source_ / "a.txt",
                      fs::last_write_time(source_ / "a.txt") + std::chrono::hours(1));
  const SendRun second = send(kKey, {"--checksum"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_THAT(second.out, HasSubstr(": 0 created, 0 deleted, 0 directories deleted, 1 up to date"));
  const SendRun third = send();
  ASSERT_EQ(third.status, 0) << third.err;
  EXPECT_THAT(third.out, HasSubstr(": 1 created"));
}

}  // namespace
}  // namespace velmora::testing
