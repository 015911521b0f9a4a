/*
 * Turns the argument list into a filled HostOptions, or into the text and exit status to end with.
 * ParseOptions describes the options in a table whose callbacks convert each value and write it
 * into local variables while cli::ParseCommandLine works through the arguments. The outcome is
 * then settled in a fixed order: a problem first, then a request for help, then the options.
 */
#include "host/options.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <system_error>
#include <vector>

#include "base/command_line.h"
#include "base/strings.h"

namespace velmora::host {
namespace {

// Compares whole spellings, so "tRUE" and "yes" give nullopt, as does an empty text.
std::optional<bool> ParseBool(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

// Decimal only, with an optional sign: a port written "017" means seventeen, not fifteen.
std::optional<std::int64_t> ParseInt(std::string_view text) {
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  // from_chars takes a minus sign but no plus, which is why the plus is cut off above. Without the
  // second test here "+-5" would then be read as -5.
  if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use: "0x10" yields 0 with `end` at the "x",
  // so the whole text must have been consumed. A number too large for 64 bits sets `ec`.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string UsageText(std::string_view default_config_path) {
  return fmt::format(
      "Usage of velmora-host:\n"
      "  -config string\n"
      "    \tPath to host-config.json (default {})\n"
      "  -nogui\n"
      "    \tRun in headless console mode without GUI manager window\n"
      "  -port int\n"
      "    \tListen TCP port\n"
      "  -server string\n"
      "    \tCorvanta server URL\n",
      Quote(default_config_path));
}

std::expected<HostOptions, OptionsExit> ParseOptions(std::span<const std::string> args,
                                                     std::string default_config_path) {
  HostOptions options;
  // Copied, not moved: the usage text below still needs the default, also when -config has
  // replaced it here.
  options.config_path = default_config_path;
  bool help = false;
  const std::vector<cli::Option> spec = {
      {.names = {"config"},
       .takes = cli::Option::Takes::value,
       .apply = cli::StoreIn(options.config_path)},
      {.names = {"server"},
       .takes = cli::Option::Takes::value,
       .apply = cli::StoreIn(options.server)},
      {.names = {"port"},
       .takes = cli::Option::Takes::value,
       .apply = [&](std::optional<std::string_view> value) -> std::optional<std::string> {
         // `*value` relies on Takes::value: a -port with nothing after it ends as missing_value.
         // No range is checked, so -1 is stored as given.
         const auto port = ParseInt(*value);
         if (!port)
           return fmt::format("invalid value {} for flag -port: parse error", Quote(*value));
         options.port = *port;
         return std::nullopt;
       }},
      // Takes a value only after "=", so that "-nogui false" is the flag and an operand.
      {.names = {"nogui"},
       .takes = cli::Option::Takes::inline_value,
       .apply = [&](std::optional<std::string_view> value) -> std::optional<std::string> {
         // A bare -nogui arrives without a value and means true; "-nogui=" arrives with an empty
         // one, which ParseBool refuses.
         const auto on = value ? ParseBool(*value) : std::optional<bool>(true);
         if (!on)
           return fmt::format("invalid boolean value {} for -nogui: parse error", Quote(*value));
         options.nogui = *on;
         return std::nullopt;
       }},
      {.names = {"h", "help"},
       .takes = cli::Option::Takes::inline_value,
       .apply = [&](std::optional<std::string_view>) -> std::optional<std::string> {
         help = true;
         return std::nullopt;
       },
       .ends_parsing = true},
  };
  // The first operand ends the options; the host takes none, so it and the rest are ignored.
  const auto parsed =
      cli::ParseCommandLine(args, spec, {.single_dash_names = true, .operand_ends_options = true});
  if (!parsed) {
    const cli::Problem& problem = parsed.error();
    std::string first_line;
    switch (problem.kind) {
      case cli::Problem::Kind::unknown_option:
      case cli::Problem::Kind::unexpected_value:
        first_line = fmt::format("flag provided but not defined: -{}", problem.name);
        break;
      case cli::Problem::Kind::missing_value:
        first_line = fmt::format("flag needs an argument: -{}", problem.name);
        break;
      case cli::Problem::Kind::bad_value:
        first_line = problem.detail;
        break;
      case cli::Problem::Kind::bad_syntax:
        first_line = fmt::format("bad flag syntax: {}", problem.argument);
        break;
    }
    return std::unexpected(
        OptionsExit{2, fmt::format("{}\n{}", first_line, UsageText(default_config_path))});
  }
  // Reached only without a problem: "-port abc -h" ends with status 2, while "-h -bogus" ends with
  // 0 because -h stops the parsing before -bogus is looked at.
  if (help) return std::unexpected(OptionsExit{0, UsageText(default_config_path)});
  return options;
}

}  // namespace velmora::host
