/*
 * Turns the command line into SendOptions, or into a text and exit status that end the program.
 * ParseOptions describes the options as a table whose actions write into local variables while
 * cli::ParseCommandLine runs, then checks what the table does not express: the number of
 * positional arguments, the required key and the two exclusive password options. NormalizeAddress
 * settles the port last. Mistakes leave through Mistake() with status 2, help with status 0.
 */
#include "options.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <vector>

#include "base/command_line.h"

namespace velmora::send {
namespace {

std::unexpected<OptionsExit> Mistake(std::string text) {
  return std::unexpected(
      OptionsExit{2, fmt::format("velmora-send: {}\nTry 'velmora-send --help'.\n", text)});
}

}  // namespace

std::string UsageText() {
  return fmt::format(
      "Usage: velmora-send [options] FOLDER HOST[:PORT]\n"
      "\n"
      "Mirrors the local FOLDER into the host folder registered under the sync key: the host\n"
      "receives what it lacks and, when it allows deletion, removes what FOLDER no longer has.\n"
      "The port defaults to {}.\n"
      "\n"
      "Options:\n"
      "  --key KEY             the folder's sync key on the host (required)\n"
      "  --name NAME           the name this computer shows on the host (default: host name)\n"
      "  --password-file PATH  read the folder password from the first line of PATH\n"
      "  --password-env VAR    read the folder password from the environment variable VAR\n"
      "  --checksum            send content digests, so that files of the same size whose\n"
      "                        times differ are compared by content instead of re-sent\n"
      "  -h, --help            show this text\n"
      "\n"
      "Without --password-file or --password-env the password is asked for on the terminal.\n"
      "It is never taken from the command line, where every user of the computer could read "
      "it.\n",
      kDefaultPort);
}

std::expected<std::string, std::string> NormalizeAddress(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    if (address.empty()) return std::unexpected("the host address is empty");
    return fmt::format("{}:{}", address, kDefaultPort);
  }
  const std::string_view host = address.substr(0, colon);
  const std::string_view port_text = address.substr(colon + 1);
  int port = 0;
  const auto [end, ec] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // from_chars stops at the first character that is no digit, so for 12x it reports success with
  // `end` at the x; comparing `end` with the end of the text refuses it. A number too large for
  // int comes back as an error in `ec`, while 0 and 65536 parse and then fail the range test.
  if (host.empty() || port_text.empty() || ec != std::errc() ||
      end != port_text.data() + port_text.size() || port < 1 || port > 65535) {
    return std::unexpected(
        fmt::format("invalid host address \"{}\": expected HOST or HOST:PORT "
                    "with a port from 1 to 65535",
                    address));
  }
  // Only the check uses the parsed number; the text goes back as written, so host:0080 keeps its
  // zeros.
  return std::string(address);
}

std::expected<SendOptions, OptionsExit> ParseOptions(std::span<const std::string> args) {
  SendOptions options;
  bool help = false;
  const std::vector<cli::Option> spec = {
      {.names = {"key"}, .takes = cli::Option::Takes::value, .apply = cli::StoreIn(options.key)},
      {.names = {"name"}, .takes = cli::Option::Takes::value, .apply = cli::StoreIn(options.name)},
      {.names = {"password-file"},
       .takes = cli::Option::Takes::value,
       .apply = cli::StoreIn(options.password_file)},
      {.names = {"password-env"},
       .takes = cli::Option::Takes::value,
       .apply = cli::StoreIn(options.password_env)},
      {.names = {"checksum"},
       .takes = cli::Option::Takes::nothing,
       .apply = cli::RaiseFlag(options.checksum)},
      {.names = {"h", "help"},
       .takes = cli::Option::Takes::nothing,
       .apply = cli::RaiseFlag(help),
       .ends_parsing = true},
      {.names = {"password", "p"},
       .takes = cli::Option::Takes::inline_value,
       .apply = [](std::optional<std::string_view>) -> std::optional<std::string> {
         // A returned text refuses the option and reaches the user through the bad_value case
         // below. Without this entry --password would be reported as merely unknown, with no hint
         // of the alternatives.
         return "the password is never taken from the command line, where every user of the "
                "computer could read it; use --password-file, --password-env or the prompt";
       }},
  };
  // Long names with two dashes, one-letter ones with one, options anywhere.
  const auto parsed = cli::ParseCommandLine(
      args, spec, {.single_dash_names = false, .operand_ends_options = false});
  if (!parsed) {
    const cli::Problem& problem = parsed.error();
    switch (problem.kind) {
      case cli::Problem::Kind::missing_value:
        return Mistake(fmt::format("option {} needs a value", problem.spelled));
      case cli::Problem::Kind::bad_value:
        return Mistake(problem.detail);
      default:
        return Mistake(fmt::format("unknown option {}", problem.spelled));
    }
  }
  // Comes before the checks below, since --help alone has neither a key nor positional arguments
  // and would otherwise end as a mistake.
  if (help) return std::unexpected(OptionsExit{0, UsageText()});
  const std::vector<std::string>& positional = *parsed;

  if (positional.size() != 2) {
    return Mistake(fmt::format("expected FOLDER and HOST[:PORT], got {} argument{}",
                               positional.size(), positional.size() == 1 ? "" : "s"));
  }
  // An empty key value is treated like a missing option.
  if (options.key.empty()) return Mistake("the sync key (--key) is required");
  // Empty means not given here, as in ReadPassword, which would otherwise silently prefer the file
  // when both are set.
  if (!options.password_file.empty() && !options.password_env.empty()) {
    return Mistake("give at most one of --password-file and --password-env");
  }
  auto address = NormalizeAddress(positional[1]);
  if (!address) return Mistake(address.error());
  options.folder = positional[0];
  options.address = std::move(*address);
  return options;
}

}  // namespace velmora::send
