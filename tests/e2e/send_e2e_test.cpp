// The sending client against the running host binary: refusals with their exit status, and
// real folders mirrored.
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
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

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr int kPort = 18420;
constexpr const char* kKey = "VMK-0A1B-2C3D-4E5F-6071";
constexpr const char* kPassword = "s3cret pass";

std::string Slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs velmora-send to its end.
ProgramRun RunSend(const TempDir& dir, const std::vector<std::string>& args) {
  return RunToEnd(VELMORA_SEND_BINARY, args, dir.Path());
}

void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Names, kinds and contents of everything below `root`, for comparing two trees.
std::map<std::string, std::string> TreeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    tree[rel] = e.is_directory() ? "<dir>"
                                 : fmt::format("{} @{}", Slurp(e.path()),
                                               e.last_write_time().time_since_epoch().count());
  }
  return tree;
}

class SendE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = dir_.Path() / "source";
    target_ = dir_.Path() / "mirror";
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
    ASSERT_TRUE(host.has_value()) << host.error().Text();
    host_.emplace(std::move(*host));
    password_file_ = dir_.Write("password.txt", std::string(kPassword) + "\n");
  }

  ProgramRun Send(const std::string& key = kKey, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{
        source_.string(),        "127.0.0.1", "--key",     key, "--password-file",
        password_file_.string(), "--name",    "e2e-laptop"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunSend(dir_, args);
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
    password_file_ = dir_.Write("password.txt", c.password);
    const ProgramRun run = Send(c.key);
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
    ASSERT_TRUE(client.has_value()) << client.error().Text();
    h.emplace(std::move(*client));
  }
  std::promise<int> first_answered;
  std::array<std::future<void>, 2> readers;
  std::array<std::once_flag, 1> once;
  for (int i = 0; i < 2; ++i) {
    readers[i] = std::async(std::launch::async, [&, i] {
      (void)holders[i]->ReadFrame();
      std::call_once(once[0], [&] { first_answered.set_value(i); });
    });
  }
  auto refused = first_answered.get_future();
  ASSERT_EQ(refused.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const int holder = 1 - refused.get();

  const ProgramRun run = Send();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "velmora-send: the host refused the session: Host is busy: another sync session is "
            "in progress\n");
  holders[holder]->Close();
}

TEST_F(SendE2E, MirrorsAFolderThenSendsNothingThenDeletes) {
  std::string big(3 * 1024 * 1024 + 5, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) % 253);
  WriteFile(source_ / "media" / "big.bin", big);
  for (int i = 0; i < 1000; ++i) {
    WriteFile(source_ / fmt::format("small/d{}/f{:04d}.txt", i % 10, i), fmt::format("file {}", i));
  }
  fs::create_directories(source_ / "empty" / "nested-empty");
  WriteFile(source_ / "top.txt", "top");

  const ProgramRun first = Send();
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_THAT(first.out,
              HasSubstr(": 1002 created, 0 deleted, 0 directories deleted, 0 up to date"));
  EXPECT_EQ(TreeOf(target_), TreeOf(source_));

  const ProgramRun second = Send();
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_THAT(second.out,
              HasSubstr(": 0 created, 0 deleted, 0 directories deleted, 1002 up to date, 0 bytes"));

  fs::remove(source_ / "top.txt");
  fs::remove_all(source_ / "small" / "d3");
  const ProgramRun third = Send();
  ASSERT_EQ(third.status, 0) << third.err;
  EXPECT_THAT(third.out,
              HasSubstr(": 0 created, 101 deleted, 1 directories deleted, 901 up to date"));
  EXPECT_EQ(TreeOf(target_), TreeOf(source_));
}

TEST_F(SendE2E, ChecksumModeComparesRetouchedFilesByContent) {
  WriteFile(source_ / "a.txt", "same content");
  const ProgramRun first = Send(kKey, {"--checksum"});
  ASSERT_EQ(first.status, 0) << first.err;
  // Touched, not changed: without digests it would be sent again.
  fs::last_write_time(source_ / "a.txt",
                      fs::last_write_time(source_ / "a.txt") + std::chrono::hours(1));
  const ProgramRun second = Send(kKey, {"--checksum"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_THAT(second.out, HasSubstr(": 0 created, 0 deleted, 0 directories deleted, 1 up to date"));
  const ProgramRun third = Send();
  ASSERT_EQ(third.status, 0) << third.err;
  EXPECT_THAT(third.out, HasSubstr(": 1 created"));
}

// Which of two things happened first: the host making the destination (at admission, when it
// is missing) or the client opening the source's directory `sub` (its scan).
class OrderWatch {
 public:
  OrderWatch(const fs::path& destination, const fs::path& sub)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), destination_(destination.filename()) {
    parent_ = ::inotify_add_watch(fd_.Get(), destination.parent_path().c_str(), IN_CREATE);
    sub_ = ::inotify_add_watch(fd_.Get(), sub.c_str(), IN_OPEN);
  }

  // "admitted" or "scanned", by what came first; "neither" when nothing did.
  std::string First() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t got; (got = ::read(fd_.Get(), buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (e->wd == sub_) return "scanned";
        if (e->wd == parent_ && e->len > 0 && destination_ == e->name) return "admitted";
      }
    }
    return "neither";
  }

 private:
  UniqueFd fd_;
  std::string destination_;
  int parent_ = -1;
  int sub_ = -1;
};

// On a large folder the client's scan and the host's walk of its destination take about as long
// as each other. Without --checksum the client is admitted first, so that the host walks while
// it scans; with --checksum, whose scan reads every file and may take long, it scans first and
// keeps the host free meanwhile. Either way the folder is mirrored.
TEST_F(SendE2E, WithoutChecksumsTheHostIsReachedBeforeTheFolderIsScanned) {
  WriteFile(source_ / "sub" / "a.txt", "a");
  for (const bool checksum : {false, true}) {
    SCOPED_TRACE(checksum);
    fs::remove_all(target_);
    OrderWatch watch(target_, source_ / "sub");
    const ProgramRun run =
        Send(kKey, checksum ? std::vector<std::string>{"--checksum"} : std::vector<std::string>{});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(watch.First(), checksum ? "scanned" : "admitted");
    EXPECT_EQ(TreeOf(target_), TreeOf(source_));
  }
}

}  // namespace
}  // namespace velmora::testing
