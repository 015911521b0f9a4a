/*
 * Checks ParseOptions against two tables of argument lists, one that must parse and one that must
 * end the program. Accepted rows compare all four resulting fields, so an option that disturbs
 * another one shows up too. Refused rows compare the exit status and the start of the text, and
 * require the usage text in it. A last test checks the wording of the usage text itself.
 */
#include "host/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::host {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Only compared and printed as text; ParseOptions does not open it, so the file need not exist.
constexpr const char* kDefault = "/opt/velmora/host-config.json";

// Puts a space between arguments but none in front: {"-port", "5000"} gives "-port 5000", and an
// empty list gives an empty text.
std::string Joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

struct Accepted {
  std::vector<std::string> args;
  // The rows fill this by position (path, port, server, nogui), so a change in the member order of
  // HostOptions has to be carried into the table.
  HostOptions want;
  // GoogleTest finds this through the argument's type and names a failing row by its command line
  // instead of dumping the struct's bytes.
  friend void PrintTo(const Accepted& c, std::ostream* os) { *os << Joined(c.args); }
};

// Each table has a fixture of its own because a fixture is bound to one parameter type.
class AcceptedOptions : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedOptions, Parse) {
  const auto& c = GetParam();
  const auto got = ParseOptions(c.args, kDefault);
  // Must be an ASSERT: the lines below dereference `got`, which is undefined when it holds an
  // error. The message is evaluated only on failure, when error() may be read.
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ(got->config_path, c.want.config_path);
  EXPECT_EQ(got->port, c.want.port);
  EXPECT_EQ(got->server, c.want.server);
  EXPECT_EQ(got->nogui, c.want.nogui);
}

// The first row pins the defaults that the other rows build on. "-1" after -port is its value
// rather than an option. A lone "-" counts as an operand, so the port after it stays 0.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceptedOptions,
    ::testing::Values(Accepted{{}, {kDefault, 0, "", false}},
                      Accepted{{"-port", "5000"}, {kDefault, 5000, "", false}},
                      Accepted{{"--port=5000"}, {kDefault, 5000, "", false}},
                      Accepted{{"-port=+7"}, {kDefault, 7, "", false}},
                      Accepted{{"-port", "-1"}, {kDefault, -1, "", false}},
                      Accepted{{"-port", "017"}, {kDefault, 17, "", false}},
                      Accepted{{"-config", "/tmp/c.json", "--server", "https://a/b"},
                               {"/tmp/c.json", 0, "https://a/b", false}},
                      // A value taken from the next argument may itself start with a dash.
                      Accepted{{"-server", "-x"}, {kDefault, 0, "-x", false}},
                      // An empty value after "=" is a value.
                      Accepted{{"-config="}, {"", 0, "", false}},
                      // Only the first "=" separates name and value.
                      Accepted{{"-server=https://h/?a=b"}, {kDefault, 0, "https://h/?a=b", false}},
                      Accepted{{"-nogui"}, {kDefault, 0, "", true}},
                      Accepted{{"--nogui=true"}, {kDefault, 0, "", true}},
                      Accepted{{"-nogui=T"}, {kDefault, 0, "", true}},
                      Accepted{{"-nogui", "-nogui=false"}, {kDefault, 0, "", false}},
                      Accepted{{"-nogui=0"}, {kDefault, 0, "", false}},
                      // -nogui never takes the next argument: "false" is the first non-option.
                      Accepted{{"-nogui", "false", "-port", "9"}, {kDefault, 0, "", true}},
                      // The first non-option ends the options; everything after it is ignored.
                      Accepted{{"-port", "1", "extra", "-bogus"}, {kDefault, 1, "", false}},
                      Accepted{{"-", "-port", "1"}, {kDefault, 0, "", false}},
                      Accepted{{"--", "-bogus"}, {kDefault, 0, "", false}},
                      // The last of repeated options wins.
                      Accepted{{"-port", "1", "-port", "2"}, {kDefault, 2, "", false}}));

struct Refused {
  std::vector<std::string> args;
  int status;
  // Matched as a prefix. Rows ending in "\n" pin the complete first line; the one with just
  // "invalid value" leaves the rest of the message open.
  std::string first_line;
  friend void PrintTo(const Refused& c, std::ostream* os) { *os << Joined(c.args); }
};

class RefusedOptions : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedOptions, ExitWithUsage) {
  const auto& c = GetParam();
  const auto got = ParseOptions(c.args, kDefault);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().status, c.status);
  EXPECT_THAT(got.error().text, StartsWith(c.first_line));
  // Holds for both kinds of exit: after a request for help the usage text is the whole text, after
  // a mistake it follows the first line.
  EXPECT_THAT(got.error().text, HasSubstr(UsageText(kDefault)));
}

// Option names are case-sensitive, hence "-Port" is unknown. 99999999999999999999 consists of
// digits only but exceeds the 64-bit maximum of 9223372036854775807, so it is refused like a
// malformed number. "-nogui=" is an error although a bare -nogui is not.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedOptions,
    ::testing::Values(
        Refused{{"-h"}, 0, "Usage of velmora-host:"},
        Refused{{"-help"}, 0, "Usage of velmora-host:"},
        Refused{{"--help"}, 0, "Usage of velmora-host:"},
        Refused{{"-port", "1", "-h", "-bogus"}, 0, "Usage of velmora-host:"},
        Refused{{"-bogus"}, 2, "flag provided but not defined: -bogus\n"},
        Refused{{"-Port=1"}, 2, "flag provided but not defined: -Port\n"},
        Refused{{"-port", "abc"}, 2, "invalid value \"abc\" for flag -port: parse error\n"},
        Refused{{"-port="}, 2, "invalid value \"\" for flag -port: parse error\n"},
        Refused{{"-port", " 5"}, 2, "invalid value \" 5\" for flag -port: parse error\n"},
        Refused{{"-port", "0x10"}, 2, "invalid value \"0x10\" for flag -port: parse error\n"},
        Refused{{"-port", "+-5"}, 2, "invalid value \"+-5\" for flag -port: parse error\n"},
        Refused{{"-port", "99999999999999999999"}, 2, "invalid value"},
        Refused{{"-port"}, 2, "flag needs an argument: -port\n"},
        Refused{{"-nogui=yes"}, 2, "invalid boolean value \"yes\" for -nogui: parse error\n"},
        Refused{{"-nogui="}, 2, "invalid boolean value \"\" for -nogui: parse error\n"},
        Refused{{"---port=1"}, 2, "bad flag syntax: ---port=1\n"},
        Refused{{"-=1"}, 2, "bad flag syntax: -=1\n"}));

// Looks for fragments, so a new order or indentation passes while a dropped option or a changed
// help sentence fails. The default path is expected in quotes, as Quote writes it.
TEST(UsageText, ListsEveryOptionWithItsHelp) {
  const std::string usage = UsageText(kDefault);
  for (const char* help :
       {"-config string", "Path to host-config.json (default \"/opt/velmora/host-config.json\")",
        "-port int", "Listen TCP port", "-server string", "Corvanta server URL", "-nogui",
        "Run in headless console mode without GUI manager window"}) {
    EXPECT_THAT(usage, HasSubstr(help));
  }
}

}  // namespace
}  // namespace velmora::host
