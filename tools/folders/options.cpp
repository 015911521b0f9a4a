#include "options.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/strings.h"
#include "local_time.h"

namespace velmora::folders {
namespace {

struct SubcommandSpec {
  std::string_view word;
  Subcommand subcommand;
  std::size_t operands;
  std::size_t optional_operands = 0;  // that may follow
};

constexpr std::array kSubcommands{
    SubcommandSpec{"list", Subcommand::list, 0},
    SubcommandSpec{"add", Subcommand::add, 2},
    SubcommandSpec{"edit", Subcommand::edit, 1},
    SubcommandSpec{"reset-password", Subcommand::reset_password, 1},
    SubcommandSpec{"show-key", Subcommand::show_key, 1},
    SubcommandSpec{"remove", Subcommand::remove, 1},
    SubcommandSpec{"versions", Subcommand::versions, 1, 1},
    SubcommandSpec{"restore", Subcommand::restore, 2},
};

// Options that take a value, and where it goes.
std::string* ValueOption(std::string_view name, FoldersOptions& options) {
  if (name == "config") return &options.config_path;
  if (name == "password-file") return &options.password_file;
  if (name == "password-env") return &options.password_env;
  if (name == "name") return &options.name.emplace();
  if (name == "target") return &options.target.emplace();
  if (name == "to") return &options.to.emplace();
  return nullptr;
}

}  // namespace

std::string UsageText(std::string_view default_config_path) {
  return fmt::format(
      "Usage: velmora-folders [-config FILE] COMMAND [ARGUMENTS]\n"
      "Manages the sync folders of the host in its configuration file. A running host takes\n"
      "every change up by itself.\n"
      "\n"
      "Commands:\n"
      "  list                               the folders: name, sync key, target, last sync\n"
      "  add NAME TARGET                    a new folder with a new sync key and a password\n"
      "  edit KEY [--name N] [--target T]   a folder's name and target folder\n"
      "  reset-password KEY                 a folder's password\n"
      "  show-key NAME                      the sync key of the folder named NAME\n"
      "  remove KEY [--yes]                 a folder (its files stay where they are)\n"
      "  versions KEY [PATH]                the versions kept of the folder's files (below PATH)\n"
      "  restore KEY PATH [--at TIME] [--to DIR]\n"
      "                                     puts kept versions of PATH (a file, or every file\n"
      "                                     below a directory; . for all) back in their place\n"
      "\n"
      "Options:\n"
      "  -config FILE          the configuration file (default {})\n"
      "  --password-file FILE  read the password from the first line of FILE\n"
      "  --password-env NAME   read the password from the environment variable NAME\n"
      "                        (without either, the password is asked for twice on the terminal)\n"
      "  --yes                 remove without asking\n"
      "  --at TIME             restore what stood at TIME (local, YYYY-MM-DD [HH:MM[:SS]]);\n"
      "                        without it, the newest version\n"
      "  --to DIR              copy the versions into DIR instead, leaving the folder as it is\n"
      "  --help                this text\n"
      "\n"
      "Exit status: 0 done, 1 refused (the reason is shown), 2 bad usage.\n",
      Quote(default_config_path));
}

std::expected<FoldersOptions, OptionsExit> ParseOptions(std::span<const std::string> args,
                                                        std::string default_config_path) {
  const auto mistake = [&](std::string problem) {
    return std::unexpected(
        OptionsExit{2, fmt::format("{}\n\n{}", problem, UsageText(default_config_path))});
  };
  FoldersOptions options;
  options.config_path = default_config_path;
  std::vector<std::string> words;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (options_ended || arg.size() < 2 || arg.front() != '-') {
      words.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    std::optional<std::string_view> inline_value;
    if (const auto eq = name.find('='); eq != std::string_view::npos) {
      inline_value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "help" || name == "h") {
      return std::unexpected(OptionsExit{0, UsageText(default_config_path)});
    }
    if (name == "yes" && !inline_value) {
      options.yes = true;
      continue;
    }
    if (name == "at") {
      if (!inline_value && i + 1 == args.size()) {
        return mistake(fmt::format("option needs a value: {}", arg));
      }
      const std::string_view text = inline_value ? *inline_value : std::string_view(args[++i]);
      options.at = ParseLocalTime(text);
      if (!options.at) {
        return mistake(fmt::format("--at takes a local time as YYYY-MM-DD [HH:MM[:SS]], not {}",
                                   Quote(text)));
      }
      continue;
    }
    std::string* value = ValueOption(name, options);
    if (value == nullptr) return mistake(fmt::format("unknown option: {}", arg));
    if (inline_value) {
      *value = *inline_value;
    } else if (i + 1 < args.size()) {
      *value = args[++i];
    } else {
      return mistake(fmt::format("option needs a value: {}", arg));
    }
  }

  if (words.empty()) return mistake("no command given");
  const auto spec = std::ranges::find(kSubcommands, words.front(), &SubcommandSpec::word);
  if (spec == kSubcommands.end()) return mistake(fmt::format("unknown command: {}", words[0]));
  const std::size_t given = words.size() - 1;
  if (given < spec->operands || given > spec->operands + spec->optional_operands) {
    const std::string takes =
        spec->optional_operands == 0
            ? fmt::format("{}", spec->operands)
            : fmt::format("{} to {}", spec->operands, spec->operands + spec->optional_operands);
    return mistake(fmt::format("{} takes {} argument(s), got {}", spec->word, takes, given));
  }
  options.subcommand = spec->subcommand;
  options.operands.assign(words.begin() + 1, words.end());
  if (options.subcommand == Subcommand::edit && !options.name && !options.target) {
    return mistake("edit needs --name, --target or both");
  }
  return options;
}

}  // namespace velmora::folders
