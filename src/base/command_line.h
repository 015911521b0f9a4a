// The one command-line parser of the host and its tools: options with one or two leading
// dashes, a value after "=" or in the next argument, and the program's operands. The programs
// differ in their option names and in the words they use for a mistake, which stay their own:
// the parser reports what went wrong, each program says it.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::cli {

struct Option {
  enum class Takes {
    nothing,       // a flag: "--yes"; a value after "=" is a mistake
    value,         // "--name VALUE" or "--name=VALUE"
    inline_value,  // a flag that may take a value after "=" only: "-nogui", "-nogui=false"
  };
  // The names it answers to, without dashes.
  std::vector<std::string_view> names{};
  Takes takes = Takes::nothing;
  // Takes the value (nothing for a flag given without one); returns the program's text for a
  // value that does not fit, or nothing.
  std::function<std::optional<std::string>(std::optional<std::string_view> value)> apply{};
  // Parsing ends once this option is applied (a request for help, which wins over any mistake
  // after it).
  bool ends_parsing = false;

  using Apply = decltype(apply);
};

// The apply of an option whose value is kept as given, in `field` (a std::string, or a
// std::optional<std::string> that the option sets).
template <typename Field>
Option::Apply StoreIn(Field& field) {
  return [&field](std::optional<std::string_view> value) -> std::optional<std::string> {
    field = std::string(*value);
    return std::nullopt;
  };
}

// The apply of a flag: `flag` becomes true, whatever value came with it.
inline Option::Apply RaiseFlag(bool& flag) {
  return [&flag](std::optional<std::string_view>) -> std::optional<std::string> {
    flag = true;
    return std::nullopt;
  };
}

struct Rules {
  // "-name" as well as "--name". Without it one dash takes one-letter names only, and two
  // dashes longer ones.
  bool single_dash_names = true;
  // The first operand ends the options; it and every later argument are operands. Without it
  // options and operands may come in any order.
  bool operand_ends_options = false;
};

struct Problem {
  enum class Kind {
    unknown_option,    // no option has the name
    missing_value,     // the last argument was an option that takes a value
    bad_value,         // the option's apply refused its value; `detail` says why
    unexpected_value,  // a flag given a value after "="
    bad_syntax,        // three dashes, or "=" right after the dashes
  };
  Kind kind = Kind::unknown_option;
  std::string argument{};  // as given: "--name=x"
  std::string spelled{};   // the option as given, without any "=value": "--name"
  std::string name{};      // without dashes: "name"
  std::string detail{};    // bad_value: the program's text
};

// Parses the arguments after the program name against `options`. A lone "--" ends the options
// and is dropped; a lone "-" is an operand. The last of repeated options wins (each is applied
// in turn). Returns the operands in order.
std::expected<std::vector<std::string>, Problem> ParseCommandLine(
    std::span<const std::string> args, const std::vector<Option>& options, Rules rules);

}  // namespace velmora::cli
