/*
 * Runs whole command lines through ParseOptions() and looks at the resulting fields, or at the
 * status and text that end the program. The first test covers accepted lines, the second refused
 * ones and help. Nothing here reads a configuration file; the paths and keys are plain text to the
 * parser.
 */
#include "options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmora::folders {
namespace {

using ::testing::HasSubstr;

// Lends the parser a view of `args`, which is gone when this returns; the result can outlive it
// because its fields are strings of their own. The fixed default path lets tests tell it from one
// given with -config.
std::expected<FoldersOptions, OptionsExit> Parse(std::vector<std::string> args) {
  return ParseOptions(args, "/opt/velmora/host-config.json");
}

// Values are given both as the next argument and after "=", since both forms must work between
// operands.
TEST(ParseOptions, TakesTheCommandItsOperandsAndOptionsAnywhere) {
  auto add = Parse({"add", "-config", "/etc/v.json", "Photos", "--password-env=PW", "/srv/p"});
  ASSERT_TRUE(add) << add.error().text;
  EXPECT_EQ(add->subcommand, Subcommand::add);
  EXPECT_EQ(add->config_path, "/etc/v.json");
  EXPECT_EQ(add->operands, (std::vector<std::string>{"Photos", "/srv/p"}));
  EXPECT_EQ(add->password_env, "PW");

  // An empty value after "=" is still a value: name must hold "", not be unset.
  auto edit = Parse({"edit", "VMK-1", "--target", "/srv/new", "--name="});
  ASSERT_TRUE(edit) << edit.error().text;
  EXPECT_EQ(edit->name, "");
  EXPECT_EQ(edit->target, "/srv/new");

  auto list = Parse({"list"});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->config_path, "/opt/velmora/host-config.json");

  auto versions = Parse({"versions", "VMK-1"});
  ASSERT_TRUE(versions) << versions.error().text;
  EXPECT_EQ(versions->operands, std::vector<std::string>{"VMK-1"});
  auto restore = Parse({"restore", "VMK-1", "docs", "--to=/tmp/out", "--at", "2024-05-01"});
  ASSERT_TRUE(restore) << restore.error().text;
  EXPECT_EQ(restore->operands, (std::vector<std::string>{"VMK-1", "docs"}));
  EXPECT_EQ(restore->to, "/tmp/out");
  // Only its presence is checked, because the number depends on the time zone of the machine.
  EXPECT_TRUE(restore->at.has_value());

  auto history = Parse({"history", "VMK-1", "--limit", "5", "--json"});
  ASSERT_TRUE(history) << history.error().text;
  EXPECT_EQ(history->subcommand, Subcommand::history);
  EXPECT_EQ(history->operands, std::vector<std::string>{"VMK-1"});
  EXPECT_EQ(history->limit, 5);
  EXPECT_TRUE(history->json);
  // An explicit 0 must arrive as 0 and not as an unset limit, which stands for the default of 20.
  auto everything = Parse({"history", "--limit=0"});
  ASSERT_TRUE(everything) << everything.error().text;
  EXPECT_TRUE(everything->operands.empty());
  EXPECT_EQ(everything->limit, 0);
  EXPECT_FALSE(everything->json);
  auto status = Parse({"status"});
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_EQ(status->subcommand, Subcommand::status);

  // After "--" a word with a leading dash is an operand, so a key that looks like an option can
  // still be named.
  auto remove = Parse({"--yes", "remove", "--", "-VMK-odd"});
  ASSERT_TRUE(remove) << remove.error().text;
  EXPECT_TRUE(remove->yes);
  EXPECT_EQ(remove->operands, std::vector<std::string>{"-VMK-odd"});
}

TEST(ParseOptions, MistakesGiveStatusTwoAndHelpStatusZero) {
  const struct {
    std::vector<std::string> args;
    const char* problem;
  } mistakes[] = {
      {{}, "no command given"},
      {{"frobnicate"}, "unknown command: frobnicate"},
      {{"add", "OnlyName"}, "add takes 2 argument(s), got 1"},
      {{"list", "extra"}, "list takes 0 argument(s), got 1"},
      {{"edit", "VMK-1"}, "edit needs --name, --target or both"},
      {{"list", "--colour"}, "unknown option: --colour"},
      {{"list", "-config"}, "option needs a value: -config"},
      {{"versions"}, "versions takes 1 to 2 argument(s), got 0"},
      {{"versions", "VMK-1", "a", "b"}, "versions takes 1 to 2 argument(s), got 3"},
      {{"restore", "VMK-1"}, "restore takes 2 argument(s), got 1"},
      {{"restore", "VMK-1", "a", "--at", "last week"},
       "--at takes a local time as YYYY-MM-DD [HH:MM[:SS]], not \"last week\""},
      {{"restore", "VMK-1", "a", "--at"}, "option needs a value: --at"},
      {{"status", "VMK-1"}, "status takes 0 argument(s), got 1"},
      {{"history", "VMK-1", "VMK-2"}, "history takes 0 to 1 argument(s), got 2"},
      {{"history", "--limit", "-1"}, "--limit takes a number of sessions (0 for all), not \"-1\""},
      {{"history", "--limit", "5x"}, "--limit takes a number of sessions (0 for all), not \"5x\""},
      {{"history", "--limit", ""}, "--limit takes a number of sessions (0 for all), not \"\""},
  };
  for (const auto& m : mistakes) {
    auto parsed = Parse(m.args);
    // Must be an ASSERT: reading error() from a result that holds options is undefined. The first
    // line accepted by mistake therefore ends the test, and the rows after it do not run.
    ASSERT_FALSE(parsed) << m.problem;
    EXPECT_EQ(parsed.error().status, 2);
    EXPECT_THAT(parsed.error().text, HasSubstr(m.problem));
    EXPECT_THAT(parsed.error().text, HasSubstr("Usage: velmora-folders"));
  }
  // Help wins over the unknown command, and the usage text quotes the default path.
  auto help = Parse({"frobnicate", "--help"});
  ASSERT_FALSE(help);
  EXPECT_EQ(help.error().status, 0);
  EXPECT_THAT(help.error().text, HasSubstr("\"/opt/velmora/host-config.json\""));
}

}  // namespace
}  // namespace velmora::folders
