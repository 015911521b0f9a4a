/*
 * Drives whole command lines through ParseOptions and RunCommand against a real configuration
 * file, with a scripted terminal answering the prompts. Each test gets a fixture with its own
 * path, runs its commands in order and judges them by exit status, captured output and what
 * LoadHostConfig then reads back. Runs within one test share that file, so later steps build on
 * what earlier ones saved; answers, prompts and output belong to a single run.
 */
#include "commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <regex>

#include "config/host_config.h"
#include "support/scoped_key_home.h"

namespace velmora::folders {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// One run of a command: what it printed, what it was asked, and its status.
struct CommandRun {
  int status;
  std::string out;
  std::string err;
  // In the order asked, secret and plain questions in one list, including a question that got no
  // answer.
  std::vector<std::string> prompts;
};

class FoldersCommand : public ::testing::Test {
 protected:
  // Runs the command line `args` with `answers` typed at the terminal, in order.
  CommandRun Run(std::vector<std::string> args, std::deque<std::string> answers = {}) {
    // The option goes in front of the subcommand, so the tests spell out only the part that
    // differs.
    args.insert(args.begin(), {"-config", path_.string()});
    auto options = ParseOptions(args, "unused");
    EXPECT_TRUE(options) << options.error().text;
    CommandRun result{};
    // RunCommand writes to FILE pointers, so temporary files catch the output; they vanish when
    // Contents closes them.
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // The prompt is noted before an answer is looked for. With no answers left the question fails
    // as it would without a terminal, so a test reaches that path by passing none.
    const auto answer = [&](std::string_view prompt) -> Result<std::string> {
      result.prompts.emplace_back(prompt);
      if (answers.empty()) return Fail("no terminal to ask on");
      std::string next = answers.front();
      answers.pop_front();
      return next;
    };
    // One callable serves both kinds of question. Console holds copies of it, but the captures are
    // references, so both take from the same queue in the order asked.
    result.status = RunCommand(*options, Console{out, err, answer, answer});
    result.out = Contents(out);
    result.err = Contents(err);
    return result;
  }

  // Reads the stream to its end and closes it, so it can be called only once per stream.
  static std::string Contents(std::FILE* file) {
    // Writing left the position at the end, and C requires a repositioning between a write and a
    // read on the same stream.
    std::fseek(file, 0, SEEK_SET);
    std::string text;
    // An int, so that the byte 0xFF stays distinct from EOF.
    for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(file);
    return text;
  }

  // Loads the file anew on each call, so a check sees what was saved. A failed load marks the test
  // failed and yields a default configuration.
  config::HostConfig Saved() {
    auto loaded = config::LoadHostConfig(path_);
    EXPECT_TRUE(loaded) << loaded.error().Text();
    return loaded.value_or(config::LoadedConfig{}).config;
  }

  // Adds a folder and returns its key.
  std::string AddFolder(const std::string& name, const std::string& password = "pw") {
    // The password is queued twice because the command asks for it twice.
    const CommandRun added = Run({"add", name, (Root() / name).string()}, {password, password});
    EXPECT_EQ(added.status, 0) << added.err;
    // Relies on a new folder being stored last; the tests that index folders by position do too.
    return Saved().folders.back().sync_key;
  }

  fs::path Root() const { return home_.Root(); }

  crypto::ScopedKeyHome home_;
  const fs::path path_ = home_.Root() / "conf" / "host-config.json";
};

// The label is typed with blanks around it and must be stored without them.
TEST_F(FoldersCommand, AddMakesAKeyAsksTwiceStoresThePasswordSealedAndCreatesTheTarget) {
  const CommandRun added =
      Run({"add", " Photos ", (Root() / "photos").string()}, {"s3cret", "s3cret"});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.prompts.size(), 2u);

  const config::HostConfig config = Saved();
  ASSERT_EQ(config.folders.size(), 1u);
  const config::FolderEntry& folder = config.folders[0];
  // The whole key must match: the prefix and four groups of four uppercase hex digits, 23
  // characters in all.
  EXPECT_TRUE(std::regex_match(folder.sync_key,
                               std::regex("VMK-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}")));
  EXPECT_EQ(folder.name, "Photos");
  EXPECT_EQ(folder.password, "s3cret");
  // A loaded entry carries the password in clear as well as its sealed form; this checks the
  // sealed one.
  EXPECT_TRUE(folder.password_enc.starts_with("ENC:LOCAL:"));
  EXPECT_EQ(folder.last_sync, "Never");
  EXPECT_TRUE(fs::is_directory(Root() / "photos"));
  EXPECT_THAT(added.out, HasSubstr("Sync Key: " + folder.sync_key));
}

// The password is settled before the folder is checked. Rows about a bad folder therefore need two
// matching answers, while rows about the password fail before their folder matters.
TEST_F(FoldersCommand, AddRefusesWithTheFormsTextsAndSavesNothing) {
  const struct {
    std::vector<std::string> args;
    std::deque<std::string> answers;
    const char* text;
  } refusals[] = {
      {{"add", "X", " "}, {"a", "a"}, "Folder Required: Please select a destination folder."},
      {{"add", "X", "relative/dir"}, {"a", "a"}, "Invalid Folder: The destination folder"},
      {{"add", "X", "/dev/null"}, {"a", "a"}, "cannot be used: Not a directory"},
      {{"add", "X", "/tmp/x"}, {"one", "two"}, "The two passwords differ"},
      {{"add", "X", "/tmp/x"}, {}, "no terminal to ask on"},
      {{"add", "X", "/tmp/x", "--password-env", "VELMORA_UNSET_FOR_TEST"},
       {},
       "VELMORA_UNSET_FOR_TEST is not set"},
  };
  for (const auto& r : refusals) {
    const CommandRun refused = Run(r.args, r.answers);
    EXPECT_EQ(refused.status, 1) << r.text;
    EXPECT_THAT(refused.err, HasSubstr(r.text));
  }
  // Not even an empty configuration may be left behind by a refused first add.
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(FoldersCommand, PasswordFromAFileOrTheEnvironmentAsksNothing) {
  const fs::path file = Root() / "pw.txt";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // command reads it. The line break must not become part of the password.
  std::ofstream(file) << "from file\n";
  ::setenv("VELMORA_FOLDERS_TEST_PW", "from env", 1);
  const CommandRun by_file =
      Run({"add", "A", (Root() / "a").string(), "--password-file", file.string()});
  const CommandRun by_env =
      Run({"add", "B", (Root() / "b").string(), "--password-env", "VELMORA_FOLDERS_TEST_PW"});
  ::unsetenv("VELMORA_FOLDERS_TEST_PW");
  EXPECT_EQ(by_file.status, 0) << by_file.err;
  EXPECT_EQ(by_env.status, 0) << by_env.err;
  EXPECT_THAT(by_file.prompts, IsEmpty());
  EXPECT_THAT(by_env.prompts, IsEmpty());
  EXPECT_EQ(Saved().folders[0].password, "from file");
  EXPECT_EQ(Saved().folders[1].password, "from env");
}

// The match is case-sensitive, so the password "never-shown" cannot stand in for the "Never"
// expected under Last Sync.
TEST_F(FoldersCommand, ListShowsEveryFieldButThePassword) {
  AddFolder("Photos", "never-shown");
  const CommandRun listed = Run({"list"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const config::FolderEntry folder = Saved().folders[0];
  for (const std::string& shown : {std::string("Photos"), folder.sync_key, folder.target_folder,
                                   std::string("Never"), std::string("Last Sync")}) {
    EXPECT_THAT(listed.out, HasSubstr(shown));
  }
  EXPECT_THAT(listed.out, Not(HasSubstr("never-shown")));
  EXPECT_THAT(listed.out, Not(HasSubstr("ENC:")));
}

TEST_F(FoldersCommand, EditResetShowAndRemoveFindTheFolderByKeyInAnyCase) {
  const std::string key = AddFolder("Photos");
  const std::string other = AddFolder("Music");
  std::string lower = key;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  // Only the target is given, so the edit must carry the current label over.
  const CommandRun edited = Run({"edit", lower, "--target", (Root() / "moved").string()});
  ASSERT_EQ(edited.status, 0) << edited.err;
  EXPECT_THAT(edited.out, HasSubstr("Label: Photos\nPath: " + (Root() / "moved").string()));
  EXPECT_TRUE(fs::is_directory(Root() / "moved"));

  // An empty name counts as given, so the old label is not kept: the folder is named after the
  // last element of its target, and "x/Pics/" gives "Pics" despite the trailing slash.
  const CommandRun renamed =
      Run({"edit", key, "--name", "", "--target", (Root() / "x" / "Pics/").string()});
  ASSERT_EQ(renamed.status, 0) << renamed.err;
  EXPECT_EQ(Saved().folders[0].name, "Pics");

  ASSERT_EQ(Run({"reset-password", key}, {"new pw", "new pw"}).status, 0);
  EXPECT_EQ(Saved().folders[0].password, "new pw");
  // The other folder's password must survive the reset.
  EXPECT_EQ(Saved().folders[1].password, "pw");

  const CommandRun shown = Run({"show-key", "Music"});
  EXPECT_EQ(shown.status, 0);
  // Nothing but the key and a line break, so a script can take the output as it is.
  EXPECT_EQ(shown.out, other + "\n");

  const CommandRun declined = Run({"remove", key}, {"n"});
  EXPECT_EQ(declined.status, 1);
  EXPECT_THAT(declined.prompts.at(0), HasSubstr("Are you sure you want to remove \"Pics\"?"));
  EXPECT_EQ(Saved().folders.size(), 2u);
  ASSERT_EQ(Run({"remove", key}, {"y"}).status, 0);
  // No answers are queued, so this run would fail if --yes still asked.
  ASSERT_EQ(Run({"remove", other, "--yes"}).status, 0);
  EXPECT_THAT(Saved().folders, IsEmpty());
}

// No row has answers to give. The unknown key in reset-password must thus be refused before the
// password question, or the error would be about the terminal; the last row reaches its question
// and fails there.
TEST_F(FoldersCommand, RefusalsNameTheProblem) {
  const std::string key = AddFolder("Photos");
  const struct {
    std::vector<std::string> args;
    const char* text;
  } refusals[] = {
      {{"edit", "VMK-0000-0000-0000-0000", "--name", "x"}, "No folder has the sync key"},
      {{"edit", key, "--target", "  "}, "Folder Required: Please select a destination directory."},
      {{"reset-password", "VMK-NOPE"}, "No folder has the sync key \"VMK-NOPE\""},
      {{"show-key", "Nobody"}, "No folder is named \"Nobody\"."},
      {{"remove", "VMK-NOPE", "--yes"}, "No folder has the sync key"},
      {{"remove", key}, "Not removed (confirm with --yes)"},
  };
  const std::string before = Saved().folders[0].password_enc;
  for (const auto& r : refusals) {
    const CommandRun refused = Run(r.args);
    EXPECT_EQ(refused.status, 1) << r.text;
    EXPECT_THAT(refused.err, HasSubstr(r.text));
  }
  EXPECT_EQ(Saved().folders[0].password_enc, before);
}

// Commands that load the file first and those that reach it only when saving must both stop at the
// parse error. In reset-password the early key check is passed over when the load fails, so the
// error comes from the save.
TEST_F(FoldersCommand, ABrokenFileIsReportedAndLeftAlone) {
  // An output stream does not create directories, and no command has made this one yet.
  fs::create_directories(path_.parent_path());
  std::ofstream(path_) << "{ \"folders\": [";
  // HOME serves as a variable that is set, so add and reset-password get past the password without
  // a prompt.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list"},
        {"add", "X", (Root() / "x").string(), "--password-env", "HOME"},
        {"reset-password", "VMK-0000-0000-0000-0000", "--password-env", "HOME"},
        {"edit", "VMK-0000-0000-0000-0000", "--name", "Y"},
        {"remove", "VMK-0000-0000-0000-0000", "--yes"}}) {
    const CommandRun refused = Run(args);
    EXPECT_EQ(refused.status, 1) << args[0];
    EXPECT_THAT(refused.err, HasSubstr("invalid JSON in host config")) << args[0];
    EXPECT_THAT(refused.out, IsEmpty()) << args[0];
  }
  // Compared as raw text, since a file that does not parse cannot be checked through Saved.
  std::ifstream in(path_);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{ \"folders\": [");
}

}  // namespace
}  // namespace velmora::folders
