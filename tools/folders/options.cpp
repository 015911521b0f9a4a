/*
 * Turns the program's arguments into a FoldersOptions, or into the text and exit status to end
 * with. The option specs write straight into the result while the command line is parsed; the
 * words left over are then matched against a table of subcommands, which sets how many arguments
 * each may have. Only after that come the rules that tie options to a subcommand or to each other.
 * Every mistake ends with status 2 and the usage text after the problem, while help gives the
 * usage text alone with status 0.
 */
#include "options.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "base/command_line.h"
#include "base/strings.h"
#include "config/folder_form.h"
#include "local_time.h"

namespace velmora::folders {
namespace {

// Accepts from `operands` to `operands + optional_operands` arguments after the word: `versions`
// with 1 and 1 takes one or two.
struct SubcommandSpec {
  std::string_view word;
  Subcommand subcommand;
  std::size_t operands;
  std::size_t optional_operands = 0;  // that may follow
};

// The one place that ties a word to its enumerator and argument counts. The commands read their
// operands by index without checking the size, so lowering a count here can send them past the
// end.
constexpr std::array kSubcommands{
    SubcommandSpec{"list", Subcommand::list, 0},
    SubcommandSpec{"add", Subcommand::add, 2},
    SubcommandSpec{"edit", Subcommand::edit, 1},
    SubcommandSpec{"reset-password", Subcommand::reset_password, 1},
    SubcommandSpec{"show-key", Subcommand::show_key, 1},
    SubcommandSpec{"remove", Subcommand::remove, 1},
    SubcommandSpec{"versions", Subcommand::versions, 1, 1},
    SubcommandSpec{"restore", Subcommand::restore, 2},
    SubcommandSpec{"status", Subcommand::status, 0},
    SubcommandSpec{"history", Subcommand::history, 0, 1},
    SubcommandSpec{"max-sessions", Subcommand::max_sessions, 0, 1},
};

}  // namespace

// The placeholders are numbered because the text uses them in another order than the arguments
// stand: {3}, the session limit, comes before {0}, the path. A new argument goes at the end, or
// the numbers must be changed along with it. A literal brace in the text would have to be doubled.
std::string UsageText(std::string_view default_config_path) {
  return fmt::format(
      "Usage: velmora-folders [-config FILE] COMMAND [ARGUMENTS]\n"
      "Manages the sync folders of the host in its configuration file. A running host takes\n"
      "every change up by itself.\n"
      "\n"
      "Commands:\n"
      "  list                               the folders: name, sync key, target, versions kept,\n"
      "                                     last sync\n"
      "  add NAME TARGET [--keep-versions DAYS]\n"
      "                                     a new folder with a new sync key and a password\n"
      "  edit KEY [--name N] [--target T] [--keep-versions DAYS]\n"
      "                                     a folder's name, target folder and versions kept\n"
      "  reset-password KEY                 a folder's password\n"
      "  show-key NAME                      the sync key of the folder named NAME\n"
      "  remove KEY [--yes]                 a folder (its files stay where they are)\n"
      "  versions KEY [PATH]                the versions kept of the folder's files (below PATH)\n"
      "  restore KEY PATH [--at TIME] [--to DIR]\n"
      "                                     puts kept versions of PATH (a file, or every file\n"
      "                                     below a directory; . for all) back in their place\n"
      "  status                             whether the host runs, and the session it serves\n"
      "  history [KEY] [--limit N] [--json] the sessions the host saw (of the folder KEY)\n"
      "  max-sessions [N]                   how many sessions may run at once, each on its own\n"
      "                                     folder (1 to {3}; 1, the default, serves one client\n"
      "                                     at a time); without N, the current number\n"
      "\n"
      "Options:\n"
      "  -config FILE          the configuration file (default {0})\n"
      "  --password-file FILE  read the password from the first line of FILE\n"
      "  --password-env NAME   read the password from the environment variable NAME\n"
      "                        (without either, the password is asked for twice on the terminal)\n"
      "  --allow-empty-password\n"
      "                        take an empty password without asking (otherwise it is confirmed\n"
      "                        on the terminal, and refused without one)\n"
      "  --keep-versions DAYS  keep what a sync replaces or deletes for DAYS days (0 to {1};\n"
      "                        0, the default of add, keeps nothing)\n"
      "  --yes                 remove without asking\n"
      "  --at TIME             restore what stood at TIME (local, YYYY-MM-DD [HH:MM[:SS]]);\n"
      "                        without it, the newest version\n"
      "  --to DIR              copy the versions into DIR instead, leaving the folder as it is\n"
      "  --limit N             the newest N sessions (default {2}; 0 for all)\n"
      "  --json                one JSON object per session, as the history file holds them\n"
      "  --help                this text\n"
      "\n"
      "Exit status: 0 done, 1 refused (the reason is shown; for status: the host is not\n"
      "running), 2 bad usage.\n",
      Quote(default_config_path), config::kMostKeepVersionsDays, kDefaultHistoryLimit,
      config::kMostMaxSessions);
}

std::expected<FoldersOptions, OptionsExit> ParseOptions(std::span<const std::string> args,
                                                        std::string default_config_path) {
  // Shows the usage with the default path even when -config named another file, as the text
  // describes the default.
  const auto mistake = [&](std::string problem) {
    return std::unexpected(
        OptionsExit{2, fmt::format("{}\n\n{}", problem, UsageText(default_config_path))});
  };
  FoldersOptions options;
  // A copy, not a move: `mistake` and the help text still read default_config_path afterwards.
  options.config_path = default_config_path;
  bool help = false;
  // The callbacks refer to `options` and `help` above, so both must stay in place until parsing is
  // done. A callback returns nothing when it accepts the value, and the whole message for the user
  // when it does not.
  const std::vector<cli::Option> option_spec = {
      {.names = {"config"},
       .takes = cli::Option::Takes::value,
       .apply = cli::StoreIn(options.config_path)},
      {.names = {"password-file"},
       .takes = cli::Option::Takes::value,
       .apply = cli::StoreIn(options.password_file)},
      {.names = {"password-env"},
       .takes = cli::Option::Takes::value,
       .apply = cli::StoreIn(options.password_env)},
      {.names = {"name"}, .takes = cli::Option::Takes::value, .apply = cli::StoreIn(options.name)},
      {.names = {"target"},
       .takes = cli::Option::Takes::value,
       .apply = cli::StoreIn(options.target)},
      {.names = {"keep-versions"},
       .takes = cli::Option::Takes::value,
       .apply = [&](std::optional<std::string_view> value) -> std::optional<std::string> {
         // `value` can be dereferenced unchecked because the option is declared to take a value;
         // one that is missing is reported as missing_value below.
         auto days = config::ParseKeepVersionsDays(*value);
         if (!days) return fmt::format("--keep-versions: {}", days.error().text);
         options.keep_versions_days = *days;
         return std::nullopt;
       }},
      {.names = {"allow-empty-password"},
       .takes = cli::Option::Takes::nothing,
       .apply = cli::RaiseFlag(options.allow_empty_password)},
      {.names = {"yes"},
       .takes = cli::Option::Takes::nothing,
       .apply = cli::RaiseFlag(options.yes)},
      {.names = {"at"},
       .takes = cli::Option::Takes::value,
       .apply = [&](std::optional<std::string_view> value) -> std::optional<std::string> {
         options.at = ParseLocalTime(*value);
         if (options.at) return std::nullopt;
         return fmt::format("--at takes a local time as YYYY-MM-DD [HH:MM[:SS]], not {}",
                            Quote(*value));
       }},
      {.names = {"to"}, .takes = cli::Option::Takes::value, .apply = cli::StoreIn(options.to)},
      {.names = {"limit"},
       .takes = cli::Option::Takes::value,
       .apply = [&](std::optional<std::string_view> value) -> std::optional<std::string> {
         std::int64_t limit = 0;
         // from_chars() stops at the first character that is no digit and still reports success,
         // so `end` must be compared too: "5x" yields 5 with one character left over and is
         // refused. "-1" parses in full and fails on the sign; an empty text or a number beyond 64
         // bits sets `error`. 0 passes, as it asks for all sessions.
         const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), limit);
         if (error == std::errc() && end == value->data() + value->size() && limit >= 0) {
           options.limit = limit;
           return std::nullopt;
         }
         return fmt::format("--limit takes a number of sessions (0 for all), not {}",
                            Quote(*value));
       }},
      {.names = {"json"},
       .takes = cli::Option::Takes::nothing,
       .apply = cli::RaiseFlag(options.json)},
      {.names = {"h", "help"},
       .takes = cli::Option::Takes::inline_value,
       .apply = [&](std::optional<std::string_view>) -> std::optional<std::string> {
         // Only noted here; the usage text is returned after parsing, ahead of the checks on the
         // command.
         help = true;
         return std::nullopt;
       },
       .ends_parsing = true},
  };
  // Options may follow the command and its operands, so the first operand must not end them: in
  // `add Photos --password-env=PW /srv/p` the operands are Photos and /srv/p. Single-dash names
  // are what let -config be read as one name.
  const auto parsed = cli::ParseCommandLine(
      args, option_spec, {.single_dash_names = true, .operand_ends_options = false});
  if (!parsed) {
    if (parsed.error().kind == cli::Problem::Kind::missing_value) {
      return mistake(fmt::format("option needs a value: {}", parsed.error().argument));
    }
    // The detail is the message one of the callbacks above returned, and already names its option.
    if (parsed.error().kind == cli::Problem::Kind::bad_value) return mistake(parsed.error().detail);
    return mistake(fmt::format("unknown option: {}", parsed.error().argument));
  }
  // Comes before the command is looked at, so that --help works without a command or beside an
  // unknown one.
  if (help) return std::unexpected(OptionsExit{0, UsageText(default_config_path)});
  const std::vector<std::string>& words = *parsed;

  // Must precede the lookup, which reads words.front().
  if (words.empty()) return mistake("no command given");
  const auto spec = std::ranges::find(kSubcommands, words.front(), &SubcommandSpec::word);
  if (spec == kSubcommands.end()) return mistake(fmt::format("unknown command: {}", words[0]));
  const std::size_t given = words.size() - 1;
  // `given` leaves out the command word itself. `versions VMK-1 a b` has 3, more than 1 + 1, and
  // is refused with "takes 1 to 2 argument(s), got 3"; a command without optional operands shows a
  // single number instead of a range.
  if (given < spec->operands || given > spec->operands + spec->optional_operands) {
    const std::string takes =
        spec->optional_operands == 0
            ? fmt::format("{}", spec->operands)
            : fmt::format("{} to {}", spec->operands, spec->operands + spec->optional_operands);
    return mistake(fmt::format("{} takes {} argument(s), got {}", spec->word, takes, given));
  }
  options.subcommand = spec->subcommand;
  options.operands.assign(words.begin() + 1, words.end());
  // Tests whether an option was given, not whether it holds text: `--name=` stores an empty name
  // and counts as a change here.
  if (options.subcommand == Subcommand::edit && !options.name && !options.target &&
      !options.keep_versions_days) {
    return mistake("edit needs --name, --target or --keep-versions");
  }
  // Without an operand max_sessions stays empty, which tells a request for the current number from
  // one to set it.
  if (options.subcommand == Subcommand::max_sessions && !options.operands.empty()) {
    auto count = config::ParseMaxSessions(options.operands.front());
    if (!count) return mistake(count.error().Text());
    options.max_sessions = *count;
  }
  // Taking one and dropping the other would leave the user with a password they did not mean.
  if (options.password_file && options.password_env) {
    return mistake("give the password with --password-file or --password-env, not both");
  }
  return options;
}

}  // namespace velmora::folders
