/*
 * Runs ParseCommandLine over two tables, one of accepted command lines and one of refused ones.
 * Seen supplies the options, at least one for each way of taking a value, and their apply
 * functions log to its applied list. Joined flattens that list and the operands so that a row can
 * state both as plain strings.
 */
#include "base/command_line.h"

#include <gtest/gtest.h>

namespace velmora::cli {
namespace {

// Records what the options were given, in order.
struct Seen {
  std::vector<std::string> applied;
  std::vector<Option> Spec() {
    // The returned function holds a pointer to this Seen, so the object must stay in place for as
    // long as its options are in use.
    const auto note = [this](std::string name) {
      return [this, name](std::optional<std::string_view> value) -> std::optional<std::string> {
        // An empty optional never equals "bad", so a flag without a value is accepted.
        if (value == "bad") return "bad value for " + name;
        // "(none)" keeps a missing value apart from an empty one: "--value=" logs "value=", while
        // "--flag" logs "flag=(none)".
        applied.push_back(name + "=" + std::string(value.value_or("(none)")));
        return std::nullopt;
      };
    };
    return {{.names = {"value", "v"}, .takes = Option::Takes::value, .apply = note("value")},
            {.names = {"flag"}, .takes = Option::Takes::nothing, .apply = note("flag")},
            {.names = {"maybe"}, .takes = Option::Takes::inline_value, .apply = note("maybe")},
            {.names = {"stop"}, .takes = Option::Takes::nothing, .apply = note("stop"),
             .ends_parsing = true}};
  }
};

std::string Joined(const std::vector<std::string>& words) {
  std::string out;
  // The space is added only once out has text, so "a" and "b" give "a b".
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

TEST(ParseCommandLine, TakesOptionsAndOperandsByTheProgramsRules) {
  const struct {
    std::vector<std::string> args;
    Rules rules;
    std::string applied;
    std::string operands;
  } cases[] = {
      {{"-value", "1", "--value=2", "a", "--flag", "b"}, {}, "value=1 value=2 flag=(none)", "a b"},
      {{"a", "--flag", "-value", "-x"}, {.operand_ends_options = true}, "", "a --flag -value -x"},
      {{"--maybe", "x", "--maybe=y"}, {}, "maybe=(none) maybe=y", "x"},
      {{"--", "--flag", "-"}, {}, "", "--flag -"},
      {{"-", "--flag"}, {}, "flag=(none)", "-"},
      {{"--stop", "--unknown"}, {}, "stop=(none)", ""},
      {{"-v", "1", "--value", "2"}, {.single_dash_names = false}, "value=1 value=2", ""},
      {{"--value="}, {}, "value=", ""},
  };
  for (const auto& c : cases) {
    // Fresh for each row, so that nothing logged by an earlier row is compared here.
    Seen seen;
    const auto parsed = ParseCommandLine(c.args, seen.Spec(), c.rules);
    ASSERT_TRUE(parsed) << Joined(c.args) << ": " << parsed.error().argument;
    EXPECT_EQ(Joined(seen.applied), c.applied) << Joined(c.args);
    EXPECT_EQ(Joined(*parsed), c.operands) << Joined(c.args);
  }
}

TEST(ParseCommandLine, SaysWhatWentWrongAndWhere) {
  using Kind = Problem::Kind;
  // In "--value bad" the refusal comes from apply, so its text arrives in detail; for the other
  // kinds detail stays empty.
  const struct {
    std::vector<std::string> args;
    Rules rules;
    Kind kind;
    std::string spelled;
    std::string detail;
  } cases[] = {
      {{"--bogus=1"}, {}, Kind::unknown_option, "--bogus", ""},
      {{"a", "--value"}, {}, Kind::missing_value, "--value", ""},
      {{"--value", "bad"}, {}, Kind::bad_value, "--value", "bad value for value"},
      {{"--flag=1"}, {}, Kind::unexpected_value, "--flag", ""},
      {{"---flag"}, {}, Kind::bad_syntax, "---flag", ""},
      {{"-=1"}, {}, Kind::bad_syntax, "-", ""},
      {{"-value", "1"}, {.single_dash_names = false}, Kind::unknown_option, "-value", ""},
      {{"--v", "1"}, {.single_dash_names = false}, Kind::unknown_option, "--v", ""},
  };
  for (const auto& c : cases) {
    Seen seen;
    const auto parsed = ParseCommandLine(c.args, seen.Spec(), c.rules);
    ASSERT_FALSE(parsed) << Joined(c.args);
    EXPECT_EQ(parsed.error().kind, c.kind) << Joined(c.args);
    EXPECT_EQ(parsed.error().spelled, c.spelled) << Joined(c.args);
    EXPECT_EQ(parsed.error().detail, c.detail) << Joined(c.args);
  }
}

}  // namespace
}  // namespace velmora::cli
