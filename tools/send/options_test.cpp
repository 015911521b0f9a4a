/*
 * Checks ParseOptions through tables of argument lists, with NormalizeAddress covered through it.
 * Accepted lines are compared field by field with an expected SendOptions, refused ones by exit
 * status and a piece of the message. Help is tested apart, as it also comes back as an error but
 * with status 0.
 */
#include "options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmora::send {
namespace {

using ::testing::HasSubstr;

TEST(ParseOptions, AcceptsOptionsAnywhereAndFillsDefaults) {
  struct Case {
    std::vector<std::string> args;
    SendOptions expected;
  };
  // Expected values follow the member order of SendOptions: folder, address, key, name, password
  // file, password variable, checksum. In the last case "--" makes -dir-with-dash a folder instead
  // of an unknown option.
  const Case cases[] = {
      {{"--key", "VMK-1", "dir", "host"}, {"dir", "host:18420", "VMK-1", "", "", "", false}},
      {{"dir", "--key=VMK-1", "10.0.0.1:9000", "--checksum"},
       {"dir", "10.0.0.1:9000", "VMK-1", "", "", "", true}},
      {{"dir", "h:1", "--key", "K", "--name", "laptop", "--password-file", "/p"},
       {"dir", "h:1", "K", "laptop", "/p", "", false}},
      {{"--key", "K", "--password-env", "PW", "--", "-dir-with-dash", "h"},
       {"-dir-with-dash", "h:18420", "K", "", "", "PW", false}},
  };
  for (const auto& c : cases) {
    auto parsed = ParseOptions(c.args);
    ASSERT_TRUE(parsed) << c.args[0] << ": " << parsed.error().text;
    EXPECT_EQ(parsed->folder, c.expected.folder);
    EXPECT_EQ(parsed->address, c.expected.address);
    EXPECT_EQ(parsed->key, c.expected.key);
    EXPECT_EQ(parsed->name, c.expected.name);
    EXPECT_EQ(parsed->password_file, c.expected.password_file);
    EXPECT_EQ(parsed->password_env, c.expected.password_env);
    EXPECT_EQ(parsed->checksum, c.expected.checksum);
  }
}

TEST(ParseOptions, RefusesMistakesWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The ports 0 and 65536 lie just outside the accepted range; 12x starts as a number but does not
  // end as one.
  const Case cases[] = {
      {{"dir", "host"}, "--key"},
      {{"--key", "K", "dir"}, "expected FOLDER and HOST[:PORT], got 1 argument"},
      {{"--key", "K", "a", "b", "c"}, "got 3 arguments"},
      {{"--key", "K", "dir", "host", "--password", "secret"}, "never taken from the command line"},
      {{"--key", "K", "dir", "host", "-p"}, "never taken from the command line"},
      {{"--key", "K", "dir", "host", "--password-file", "f", "--password-env", "E"}, "at most one"},
      {{"--key", "K", "dir", "host", "--bogus"}, "unknown option --bogus"},
      {{"dir", "host", "--key"}, "option --key needs a value"},
      {{"--key", "K", "dir", "host:0"}, "invalid host address"},
      {{"--key", "K", "dir", "host:65536"}, "invalid host address"},
      {{"--key", "K", "dir", "host:12x"}, "invalid host address"},
      {{"--key", "K", "dir", ":80"}, "invalid host address"},
  };
  for (const auto& c : cases) {
    auto parsed = ParseOptions(c.args);
    // This must be an ASSERT, because error() may only be read when parsing failed.
    ASSERT_FALSE(parsed) << c.message;
    EXPECT_EQ(parsed.error().status, 2) << c.message;
    EXPECT_THAT(parsed.error().text, HasSubstr(c.message));
  }
}

TEST(ParseOptions, HelpWinsOverMistakesWithStatusZero) {
  // The second list also lacks a key and a host and ends in an unknown option; --help ends the
  // parsing before --bogus is reached.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-h"}, std::vector<std::string>{"x", "--help", "--bogus"}}) {
    auto parsed = ParseOptions(args);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().status, 0);
    EXPECT_THAT(parsed.error().text, HasSubstr("Usage: velmora-send"));
  }
}

}  // namespace
}  // namespace velmora::send
