// velmora-folders run as its users run it, the real program: from a script (no terminal, the
// password from a file or the environment) and at a terminal (asked and answered).
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/host_config.h"
#include "folder_table.h"
#include "support/host_process.h"
#include "support/terminal_program.h"

namespace velmora::folders {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::ProgramRun;
using testing::TerminalProgram;

constexpr const char* kKey = "VMK-C11C-0000-0000-0001";
// Set but empty, which differs from unset: ReadPasswordEnv accepts the first and fails on the
// second.
constexpr const char* kEmptyVariable = "VELMORA_FOLDERS_CLI_EMPTY";

// One folder as WriteConfig puts it into the file. The default target is only text in the
// configuration; nothing here creates it.
struct Folder {
  std::string name;
  std::string sync_key;
  std::string target = "/srv/mirror";
};

// Each test runs the program against a configuration file in its own temporary directory. Separate
// runs share state only through that file, which does not exist until WriteConfig or the program
// writes it. Results are checked both in the program's output and by loading the file again.
class FoldersProgram : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv(kEmptyVariable, "", 1); }

  // Builds the JSON by hand instead of going through the program, so a test can store names and
  // duplicates as it likes. Fields left out, such as the days for versions or the session limit,
  // take their defaults on loading.
  void WriteConfig(const std::vector<Folder>& folders) const {
    json list = json::array();
    for (const Folder& f : folders) {
      list.push_back({{"id", f.sync_key},
                      {"name", f.name},
                      {"sync_key", f.sync_key},
                      {"password_enc", "old pw"},
                      {"target_folder", f.target},
                      {"last_sync", "Never"}});
    }
    // The nested braces make an object with the single member "folders". dump escapes control
    // characters, so a name with a newline in it still gives valid JSON.
    std::ofstream(ConfigPath()) << json{{"folders", list}}.dump(2);
  }

  fs::path ConfigPath() const { return dir_.Path() / "host-config.json"; }
  fs::path Target(const std::string& name) const { return dir_.Path() / name; }

  std::vector<std::string> WithConfig(std::vector<std::string> args) const {
    args.insert(args.begin(), {"-config", ConfigPath().string()});
    return args;
  }

  ProgramRun Run(const std::vector<std::string>& args) const {
    return testing::RunToEnd(VELMORA_FOLDERS_BINARY, WithConfig(args), dir_.Path());
  }

  TerminalProgram AtTerminal(const std::vector<std::string>& args) const {
    auto program = TerminalProgram::Start(VELMORA_FOLDERS_BINARY, WithConfig(args));
    if (!program) ADD_FAILURE() << program.error().Text();
    return std::move(*program);
  }

  // Loads the file anew on every call, so it shows what the last run left behind. A file that does
  // not load fails the test and counts as having no folders.
  std::vector<config::FolderEntry> Saved() const {
    auto loaded = config::LoadHostConfig(ConfigPath());
    EXPECT_TRUE(loaded) << loaded.error().Text();
    return loaded ? loaded->config.folders : std::vector<config::FolderEntry>{};
  }

  // Keeps two outcomes apart: nullopt means there is no such folder, "" means the folder exists
  // with an empty password. With duplicate names the first one counts.
  std::optional<std::string> PasswordOf(const std::string& name) const {
    for (const config::FolderEntry& folder : Saved()) {
      if (folder.name == name) return folder.password;
    }
    return std::nullopt;
  }

  testing::TempDir dir_;
};

// The cases run in order on one configuration. The refused reset has to come before the allowed
// one, as it expects "old pw" to be still in place.
TEST_F(FoldersProgram, AnEmptyPasswordFromAFileOrTheEnvironmentNeedsToBeAllowed) {
  WriteConfig({{"Kept", kKey}});
  const struct {
    std::vector<std::string> args;
    int status;
    const char* folder;  // the folder whose password the command sets
    // An empty optional means that the folder must not exist afterwards, which is how a refused
    // `add` is recognised.
    std::optional<std::string> password_after;
  } cases[] = {
      {{"add", "FromFile", Target("a"), "--password-file", "/dev/null"}, 1, "FromFile", {}},
      {{"add", "FromEnv", Target("b"), "--password-env", kEmptyVariable}, 1, "FromEnv", {}},
      {{"reset-password", kKey, "--password-file", "/dev/null"}, 1, "Kept", "old pw"},
      {{"add", "Allowed", Target("c"), "--password-file", "/dev/null", "--allow-empty-password"},
       0,
       "Allowed",
       ""},
      {{"reset-password", kKey, "--allow-empty-password", "--password-env", kEmptyVariable},
       0,
       "Kept",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const ProgramRun run = Run(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.status == 1) {
      EXPECT_THAT(run.err, HasSubstr("The password is empty; nothing was changed (allow it with "
                                     "--allow-empty-password): no terminal to ask on"));
    }
    // Checked for refused commands too: the exit status alone would not show that the file stayed
    // as it was.
    EXPECT_EQ(PasswordOf(c.folder), c.password_after);
  }
}

// Both rounds use the same configuration and folder name. "n" comes first and must leave no
// folder, so that "y" can then add it.
TEST_F(FoldersProgram, AnEmptyPasswordTypedAtTheTerminalIsConfirmedFirst) {
  for (const std::string answer : {"n", "y"}) {
    SCOPED_TRACE(answer);
    TerminalProgram program = AtTerminal({"add", "Typed", Target("typed")});
    ASSERT_TRUE(program.WaitFor("Password for the folder: ")) << program.Shown();
    // Typing waits for the question each time, because PromptPassword discards input that arrived
    // before it switched echo off.
    ASSERT_TRUE(program.TypeSecret(""));
    ASSERT_TRUE(program.WaitFor("The same password again: ")) << program.Shown();
    ASSERT_TRUE(program.TypeSecret(""));
    ASSERT_TRUE(
        program.WaitFor("anybody who has the sync key can sync into this folder. Keep it "
                        "empty? [y/N] "))
        << program.Shown();
    ASSERT_TRUE(program.Type(answer));
    EXPECT_EQ(program.Finish(), answer == "y" ? 0 : 1) << program.Shown();
    // Declining must leave no folder at all, while accepting stores one whose password is "".
    EXPECT_EQ(PasswordOf("Typed"), answer == "y" ? std::optional<std::string>("") : std::nullopt);
  }
}

TEST_F(FoldersProgram, TwoSourcesOfThePasswordAreAUsageError) {
  ::setenv("VELMORA_FOLDERS_CLI_PW", "from env", 1);
  // Either source would do on its own, so the refusal can only come from giving both.
  const fs::path file = dir_.Write("pw", "from file\n");
  const ProgramRun run = Run({"add", "Both", Target("both"), "--password-env",
                              "VELMORA_FOLDERS_CLI_PW", "--password-file", file.string()});
  // A usage error exits with 2, a command that was understood but refused with 1.
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.err, HasSubstr("give the password with --password-file or --password-env, "
                                 "not both"));
  EXPECT_THAT(run.err, HasSubstr("Usage: velmora-folders"));
  // No configuration was written beforehand, so its absence shows that the command stopped before
  // saving anything.
  EXPECT_FALSE(fs::exists(ConfigPath()));
}

// The file may hold anything its editor put there; list shows one line per folder, whatever the
// names are, and keeps its columns narrow.
TEST_F(FoldersProgram, ListShowsEveryFolderOnOneLineInNarrowColumns) {
  // Printed raw, the part after the newline would look like a row of its own with a key, a target
  // and a last sync.
  const std::string faked_row = "Evil\nVMK-FAKE  /etc  Never";
  const std::string long_name(100'000, 'x');
  // The order matters below: lines[0] is the heading and lines[1] to lines[6] are these folders in
  // turn, seven lines in all.
  WriteConfig({{"Photos", kKey},
               {faked_row, "VMK-C11C-0000-0000-0002"},
               {"Paint \x1b[2J\x1b[31mred\a", "VMK-C11C-0000-0000-0003"},
               {"\"Quoted\" \\ name", "VMK-C11C-0000-0000-0004"},
               {long_name, "VMK-C11C-0000-0000-0005"},
               {"Müller ünd Söhne", "VMK-C11C-0000-0000-0006"}});
  const ProgramRun run = Run({"list"});
  ASSERT_EQ(run.status, 0) << run.err;

  std::vector<std::string> lines;
  // Collects only lines that end in a newline; text after the last one is dropped and would show
  // up as a wrong count.
  for (std::size_t start = 0, end; (end = run.out.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(run.out.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 7u) << run.out.substr(0, 2000);
  // The cast is needed where char is signed: the bytes of "ü" would be negative there and pass for
  // control characters below 0x20.
  for (const char c : run.out) {
    EXPECT_FALSE((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F)
        << "a control character reached the terminal: " << int(c);
  }
  // The raw strings hold real backslashes: a name with control characters or quotes is shown in
  // quotes with escapes, as the two characters \n here.
  EXPECT_THAT(lines[2], ::testing::StartsWith(R"("Evil\nVMK-FAKE  /etc  Never")"));
  EXPECT_THAT(lines[3], ::testing::StartsWith(R"("Paint \x1b[2J\x1b[31mred\a")"));
  EXPECT_THAT(lines[4], ::testing::StartsWith(R"("\"Quoted\" \\ name")"));
  // The long name is shown whole, on its own row only; the other rows keep their keys where the
  // heading puts them, narrow whatever the width of the other names.
  EXPECT_THAT(lines[5], ::testing::StartsWith(long_name + "  VMK-C11C-0000-0000-0005"));
  const std::size_t key_column = lines[0].find("Sync Key");
  // The 100,000-character name must not widen the column for everyone: it stops at kWidestColumn,
  // and two spaces separate it from the next.
  EXPECT_EQ(key_column, kWidestColumn + 2);
  // Row 5 is left out because its long name pushes the key to the right, and row 6 because find
  // counts bytes.
  for (const std::size_t i : {1, 2, 3, 4}) {
    EXPECT_EQ(lines[i].find("VMK-C11C"), key_column) << lines[i];
  }
  // Characters line up, not bytes: the name's three umlauts take two bytes each.
  EXPECT_EQ(lines[6].find("VMK-C11C"), key_column + 3) << lines[6];
}

// What `list` shows under "Versions" in the row of the folder named `name`.
std::string VersionsColumn(const std::string& listed, const std::string& name) {
  const std::size_t heading_end = listed.find('\n');
  const std::size_t column = listed.substr(0, heading_end).find("Versions");
  // The newline before and the space after make the name match only as a whole at the start of a
  // line, so "Photos" does not find "Photos2".
  const std::size_t row = listed.find("\n" + name + " ");
  if (column == std::string::npos || row == std::string::npos) return "(not listed)";
  const std::string line = listed.substr(row + 1, listed.find('\n', row + 1) - row - 1);
  // The column is a byte offset taken from the heading, which suits short ASCII names. Two spaces
  // end the cell, since a value such as "30 d" contains one itself; if none follow, the cell runs
  // to the end of the line.
  return line.substr(column, line.find("  ", column) - column);
}

// An edit that does not name the days leaves them as they are.
TEST_F(FoldersProgram, KeepVersionsIsSetByAddAndEditAndShownByList) {
  const std::string password = dir_.Write("pw", "secret\n");
  const ProgramRun kept = Run(
      {"add", "Photos", Target("photos"), "--password-file", password, "--keep-versions", "30"});
  ASSERT_EQ(kept.status, 0) << kept.err;
  const ProgramRun plain = Run({"add", "Music", Target("music"), "--password-file", password});
  ASSERT_EQ(plain.status, 0) << plain.err;
  // The program chooses the key when it adds a folder, so the test has to read it back. Photos was
  // added first and is entry 0.
  const std::string key = Saved().at(0).sync_key;
  const auto versions_of = [&](const std::string& name) {
    const ProgramRun listed = Run({"list"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    return VersionsColumn(listed.out, name);
  };
  EXPECT_EQ(versions_of("Photos"), "30 d");
  EXPECT_EQ(versions_of("Music"), "off");
  EXPECT_EQ(Saved().at(0).keep_versions_days, 30);

  // Each step starts from what the previous one left. The 7 set first must survive an edit that
  // does not mention versions and two refused values, one of them just above the limit of 36500,
  // before 0 switches versions off.
  const struct {
    std::vector<std::string> edit;
    int status;
    const char* shown;  // in the list afterwards
  } steps[] = {
      {{"--keep-versions", "7"}, 0, "7 d"},
      {{"--name", "Photos", "--target", Target("photos")}, 0, "7 d"},
      {{"--keep-versions", "abc"}, 2, "7 d"},
      {{"--keep-versions", "36501"}, 2, "7 d"},
      {{"--keep-versions=0"}, 0, "off"},
  };
  for (const auto& step : steps) {
    std::vector<std::string> args = {"edit", key};
    args.insert(args.end(), step.edit.begin(), step.edit.end());
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    const ProgramRun edited = Run(args);
    EXPECT_EQ(edited.status, step.status) << edited.err;
    if (step.status == 0) {
      EXPECT_THAT(edited.out, HasSubstr(fmt::format("\nVersions: {}\n", step.shown)));
    } else {
      EXPECT_THAT(edited.err, HasSubstr("--keep-versions: Versions are kept for a whole number "
                                        "of days from 0 (none) to 36500, not"));
    }
    // Asked again after refused edits as well, to show that they changed nothing.
    EXPECT_EQ(versions_of("Photos"), step.shown);
  }
  EXPECT_EQ(Saved().at(0).name, "Photos");
  // The edits were addressed by the key of Photos, so the other folder must be untouched.
  EXPECT_EQ(versions_of("Music"), "off");
}

TEST_F(FoldersProgram, MaxSessionsIsShownSetAndCheckedKeepingTheFolders) {
  WriteConfig({{"Photos", kKey}});
  const auto shown = [&] {
    const ProgramRun run = Run({"max-sessions"});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
  };
  // WriteConfig stores no limit, so this is the default.
  EXPECT_EQ(shown(), "1\n");
  // The steps build on each other: 4 is stored, then 0 and 65, just outside the range on either
  // side, and a non-number must leave it at 4. The last step goes back to 1, the lowest value
  // allowed.
  const struct {
    const char* given;
    int status;
    const char* shown;  // afterwards
  } steps[] = {{"4", 0, "4\n"}, {"0", 2, "4\n"}, {"65", 2, "4\n"}, {"x", 2, "4\n"}, {"1", 0, "1\n"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.given);
    const ProgramRun set = Run({"max-sessions", step.given});
    EXPECT_EQ(set.status, step.status) << set.err;
    if (step.status != 0) {
      EXPECT_THAT(set.err, HasSubstr(fmt::format(
                               "max_sessions takes a whole number of sessions from 1 to 64, not "
                               "\"{}\"",
                               step.given)));
    }
    EXPECT_EQ(shown(), step.shown);
  }
  // The limit is saved in the same file as the folders, so setting it must not lose them.
  ASSERT_EQ(Saved().size(), 1U);
  EXPECT_EQ(Saved().at(0).sync_key, kKey);
}

TEST_F(FoldersProgram, ShowKeyOfANameTwoFoldersHaveNamesBothAndShowsNeither) {
  WriteConfig({{"Photos", kKey, "/srv/a/Photos"},
               {"Photos", "VMK-C11C-0000-0000-0002", "/srv/b/Photos"},
               {"Music", "VMK-C11C-0000-0000-0003"}});
  const ProgramRun ambiguous = Run({"show-key", "Photos"});
  EXPECT_EQ(ambiguous.status, 1);
  // Standard output stays empty, so a script that captures the key gets nothing instead of the
  // wrong one.
  EXPECT_THAT(ambiguous.out, IsEmpty());
  EXPECT_THAT(ambiguous.err,
              HasSubstr("2 folders are named \"Photos\", so the name does not tell which key to "
                        "show: \"VMK-C11C-0000-0000-0001\" (target \"/srv/a/Photos\"), "
                        "\"VMK-C11C-0000-0000-0002\" (target \"/srv/b/Photos\")."));
  const ProgramRun unique = Run({"show-key", "Music"});
  EXPECT_EQ(unique.status, 0) << unique.err;
  // A name that is unique prints the bare key and a newline, ready for use in a script.
  EXPECT_EQ(unique.out, "VMK-C11C-0000-0000-0003\n");
}

}  // namespace
}  // namespace velmora::folders
