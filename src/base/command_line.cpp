/*
 * Walks the arguments once, left to right, sorting them into operands and options and calling an
 * option's apply as soon as it is recognised. The first mistake stops the walk, but options
 * applied before it keep their effect. One Problem is prepared per option and returned with the
 * kind that fits.
 */
#include "base/command_line.h"

#include <algorithm>

namespace velmora::cli {
namespace {

const Option* Find(const std::vector<Option>& options, std::string_view name) {
  for (const Option& option : options) {
    if (std::ranges::find(option.names, name) != option.names.end()) return &option;
  }
  return nullptr;
}

}  // namespace

std::expected<std::vector<std::string>, Problem> ParseCommandLine(
    std::span<const std::string> args, const std::vector<Option>& options, Rules rules) {
  std::vector<std::string> operands;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (options_ended || arg.size() < 2 || arg.front() != '-') {
      if (rules.operand_ends_options) {
        operands.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
        return operands;
      }
      operands.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    // For "--name=x" this gives two dashes, the name "name" and the value "x"; only the first "="
    // splits, so a value may contain more of them.
    const std::size_t dashes = arg[1] == '-' ? 2 : 1;
    std::string_view name = arg.substr(dashes);
    std::optional<std::string_view> inline_value;
    if (const auto eq = name.find('='); eq != std::string_view::npos) {
      inline_value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    Problem problem{.argument = std::string(arg),
                    .spelled = std::string(arg.substr(0, dashes + name.size())),
                    .name = std::string(name)};
    // A third dash is still at the front of the name here.
    if (name.empty() || name.front() == '-') {
      problem.kind = Problem::Kind::bad_syntax;
      return std::unexpected(std::move(problem));
    }
    // With single_dash_names off, one dash and a one-letter name must go together: "-v" passes,
    // while "-value" and "--v" are reported as unknown, the kind a Problem starts with.
    const bool spelled_right = rules.single_dash_names || (dashes == 1) == (name.size() == 1);
    const Option* option = spelled_right ? Find(options, name) : nullptr;
    if (option == nullptr) return std::unexpected(std::move(problem));

    std::optional<std::string_view> value = inline_value;
    switch (option->takes) {
      case Option::Takes::nothing:
        if (inline_value) {
          problem.kind = Problem::Kind::unexpected_value;
          return std::unexpected(std::move(problem));
        }
        break;
      case Option::Takes::value:
        if (!value) {
          if (i + 1 == args.size()) {
            problem.kind = Problem::Kind::missing_value;
            return std::unexpected(std::move(problem));
          }
          // The next argument is consumed whatever it looks like, so "--value --flag" gives the
          // value "--flag".
          value = args[++i];
        }
        break;
      case Option::Takes::inline_value:
        break;
    }
    if (auto refused = option->apply(value)) {
      problem.kind = Problem::Kind::bad_value;
      problem.detail = std::move(*refused);
      return std::unexpected(std::move(problem));
    }
    if (option->ends_parsing) return operands;
  }
  return operands;
}

}  // namespace velmora::cli
