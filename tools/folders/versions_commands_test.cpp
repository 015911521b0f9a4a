/*
 * Runs the versions and restore commands in this process and checks their exit status, their
 * output and the files they leave behind. KeptFolder saves a configuration and plants versions
 * with fixed stamps straight into the versions area, so no sync has to run first. Command captures
 * both output streams of one run; Read and Kept then look at the disk afresh. The fixture is built
 * anew for each test, so a restore in one does not show in the next.
 */
#include "versions_commands.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/host_config.h"
#include "local_time.h"
#include "support/scoped_key_home.h"
#include "syncengine/destination.h"

namespace velmora::folders {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

constexpr const char* kKey = "VMK-1111-2222-3333-4444";
// The stamps of planted versions, Unix seconds, and a file time.
constexpr std::int64_t kFirst = 1'714'000'000;
constexpr std::int64_t kSecond = 1'714'100'000;
constexpr std::int64_t kFileTimeNs = 1'600'000'000'000'000'000;

struct CommandRun {
  int status;
  std::string out;
  std::string err;
};

// Rewinds first, because writing left the position at the end. The int keeps a 0xFF byte from
// being taken for EOF. Takes over the file: closing it also deletes it when it came from tmpfile.
std::string Contents(std::FILE* file) {
  std::fseek(file, 0, SEEK_SET);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(file);
  return text;
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One folder whose destination holds a.txt ("three") and docs/b.txt ("b now"), with kept
// versions of a.txt ("one" at kFirst, "two" at kSecond) and of docs/b.txt ("b before").
struct KeptFolder {
  KeptFolder() {
    // `home` is constructed before this body runs, so the paths built from it can be used here.
    config::HostConfig settings;
    settings.folders.push_back({.name = "Photos",
                                .sync_key = kKey,
                                .target_folder = Target().string(),
                                .keep_versions_days = 30});
    EXPECT_TRUE(config::SaveHostConfig(ConfigPath(), settings));
    Write(Target() / "a.txt", "three");
    Write(Target() / "docs" / "b.txt", "b now");
    Plant("a.txt", kFirst, "one");
    Plant("a.txt", kSecond, "two");
    Plant("docs/b.txt", kFirst, "b before");
  }

  static void Write(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  // A version is one file named by its stamp, in a directory that has the path of the file it was
  // kept from: a.txt is a directory in the versions area, with one file per stamp.
  void Plant(const std::string& rel, std::int64_t at, std::string_view content) {
    const fs::path path = Target() / syncengine::kVersionsDirName / rel /
                          syncengine::FormatStamp({at, 1});
    Write(path, content);
    // Set after the content is written, as writing would move the time again. The division gives
    // 1'600'000'000 whole seconds, earlier than both stamps.
    const timespec t{.tv_sec = kFileTimeNs / 1'000'000'000, .tv_nsec = 0};
    const timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  CommandRun Command(std::vector<std::string> args) {
    args.insert(args.begin(), {"-config", ConfigPath().string()});
    auto options = ParseOptions(args, "unused");
    EXPECT_TRUE(options) << options.error().text;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // Given for both of the console's callbacks, so a command that asks for something gets this
    // failure instead of waiting for input.
    const auto no_terminal = [](std::string_view) -> Result<std::string> {
      return Fail("no terminal to ask on");
    };
    const int status = RunCommand(*options, Console{out, err, no_terminal, no_terminal});
    return {status, Contents(out), Contents(err)};
  }

  // The paths of the versions kept now.
  std::vector<std::string> Kept() {
    auto destination = syncengine::Destination::Open(Target().string());
    std::vector<std::string> paths;
    // The empty path asks for the whole folder. A path comes once per version, so a.txt with two
    // versions is listed twice.
    for (const auto& v : destination->ListVersions("")) paths.push_back(v.path);
    return paths;
  }

  fs::path Target() const { return home.Root() / "photos"; }
  fs::path ConfigPath() const { return home.Root() / "host-config.json"; }

  crypto::ScopedKeyHome home;  // a fresh temporary folder
};

class VersionsCommand : public ::testing::Test, public KeptFolder {};

TEST_F(VersionsCommand, ListsPathTimeAndSizeOfWhatIsKept) {
  const CommandRun all = Command({"versions", kKey});
  EXPECT_EQ(all.status, 0) << all.err;
  // Sizes are those of the kept contents: "b before" is 8 bytes, while the present docs/b.txt has
  // 5. Versions of one path come oldest first.
  EXPECT_EQ(all.out, fmt::format("Path        Replaced or deleted  Size\n"
                                 "a.txt       {}  3\n"
                                 "a.txt       {}  3\n"
                                 "docs/b.txt  {}  8\n",
                                 FormatLocalTime(kFirst), FormatLocalTime(kSecond),
                                 FormatLocalTime(kFirst)));

  // A path as the folder names it, or as the host's own path below the target.
  for (const std::string& path :
       std::vector<std::string>{"docs", "./docs/", (Target() / "docs").string()}) {
    const CommandRun docs = Command({"versions", kKey, path});
    EXPECT_EQ(docs.status, 0) << docs.err;
    EXPECT_THAT(docs.out, MatchesRegex("Path +Replaced or deleted  Size\ndocs/b.txt  .*  8\n"));
  }
  const CommandRun none = Command({"versions", kKey, "other"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "No versions are kept of \"other\".\n");
}

TEST_F(VersionsCommand, RefusesUnknownKeysAndPathsOutsideTheFolder) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"versions", "VMK-0000-0000-0000-0000"},
       "No folder has the sync key \"VMK-0000-0000-0000-0000\"."},
      {{"versions", kKey, "../etc"}, "\"../etc\" is not a path inside the folder."},
      {{"restore", kKey, "/etc/passwd"}, "\"/etc/passwd\" is not inside the folder's target"},
      {{"restore", kKey, ".velmora-versions/a.txt"}, "lies in the versions area itself"},
  };
  // A refusal leaves the output stream empty. The check of a.txt after the loop shows that the
  // refused restores did not touch it.
  for (const auto& c : cases) {
    const CommandRun run = Command(c.args);
    EXPECT_EQ(run.status, kExitRefused) << c.args.back();
    EXPECT_THAT(run.err, HasSubstr(c.error));
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(Read(Target() / "a.txt"), "three");
}

// Without --at the newest version is taken, "two" at kSecond. The printed time is its stamp, while
// the restored file keeps the modification time it had as a version.
TEST_F(VersionsCommand, RestoresTheNewestAndKeepsWhatStoodThere) {
  const CommandRun run = Command({"restore", kKey, "a.txt"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("Restored a.txt (replaced or deleted " +
                                 FormatLocalTime(kSecond) + ")\n"));
  EXPECT_EQ(Read(Target() / "a.txt"), "two");
  struct stat st {};
  ASSERT_EQ(::stat((Target() / "a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, kFileTimeNs / 1'000'000'000);
  // "one" and the displaced "three" are kept; "two" is back in its place.
  EXPECT_THAT(Kept(), ElementsAre("a.txt", "a.txt", "docs/b.txt"));
}

TEST_F(VersionsCommand, RestoresTheFolderAsItStoodAtATime) {
  // The version wanted is the oldest one stamped at or after the time, since it holds what the
  // next change displaced. For kFirst + 60 that passes over "one" and takes "two"; for kSecond the
  // stamp is equal and still counts.
  const struct {
    std::int64_t at;
    std::string a;
  } cases[] = {
      {kFirst - 60, "one"},   // before both changes: what the first one displaced
      {kFirst + 60, "two"},   // between them
      {kSecond, "two"},       // at the second itself
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a);
    KeptFolder fresh;  // the same three versions each time
    const CommandRun run = fresh.Command({"restore", kKey, ".", "--at", FormatLocalTime(c.at)});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Read(fresh.Target() / "a.txt"), c.a);
  }
  // Uses the fixture's own folder, which the loop left alone. One second past the last stamp no
  // version is late enough, so there is nothing to put back.
  const CommandRun after = Command({"restore", kKey, ".", "--at", FormatLocalTime(kSecond + 1)});
  EXPECT_EQ(after.status, kExitRefused);
  EXPECT_THAT(after.err, HasSubstr("it stands as it did then"));
  EXPECT_EQ(Read(Target() / "a.txt"), "three");
}

TEST_F(VersionsCommand, CopiesToAnotherDirectoryAndLeavesTheFolderAlone) {
  const fs::path out = home.Root() / "recovered";
  Write(out / "docs" / "b.txt", "already there");
  // The copy keeps its path inside the folder, so docs/b.txt would land on recovered/docs/b.txt;
  // the file already there is not overwritten.
  const CommandRun run = Command({"restore", kKey, "docs", "--to", out.string()});
  EXPECT_EQ(run.status, kExitRefused);
  EXPECT_THAT(run.err, HasSubstr("Not restored: docs/b.txt"));
  EXPECT_EQ(Read(out / "docs" / "b.txt"), "already there");

  // An output directory that exists is accepted as long as the file itself is not in it. Unlike a
  // restore in place, the copy leaves the version where it was kept.
  const CommandRun file = Command({"restore", kKey, "a.txt", "--to", out.string(), "--at",
                               FormatLocalTime(kFirst)});
  EXPECT_EQ(file.status, 0) << file.err;
  EXPECT_THAT(file.out, HasSubstr("Copied a.txt"));
  EXPECT_EQ(Read(out / "a.txt"), "one");
  EXPECT_EQ(Read(Target() / "a.txt"), "three");
  EXPECT_THAT(Kept(), ElementsAre("a.txt", "a.txt", "docs/b.txt"));
}

TEST_F(VersionsCommand, RefusesWhileASessionHoldsTheFolder) {
  auto session = syncengine::Destination::Open(Target().string());
  ASSERT_TRUE(session.has_value());
  // The command opens the destination for itself, in this same process, and still has to find the
  // lock taken.
  ASSERT_TRUE(session->Lock().has_value());
  const CommandRun run = Command({"restore", kKey, "a.txt"});
  EXPECT_EQ(run.status, kExitRefused);
  EXPECT_THAT(run.err, HasSubstr("The host is syncing this folder right now"));
  EXPECT_EQ(Read(Target() / "a.txt"), "three");
}

}  // namespace
}  // namespace velmora::folders
