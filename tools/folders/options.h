// The command line of velmora-folders: one subcommand with its arguments, and options that may
// come anywhere, with one or two leading dashes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::folders {

// How many sessions `history` shows without --limit.
inline constexpr std::int64_t kDefaultHistoryLimit = 20;

enum class Subcommand {
  list,
  add,
  edit,
  reset_password,
  show_key,
  remove,
  versions,
  restore,
  status,
  history,
  max_sessions
};

struct FoldersOptions {
  std::string config_path;  // -config
  Subcommand subcommand = Subcommand::list;
  std::vector<std::string> operands;  // the subcommand's arguments, as many as it takes
  std::optional<std::string> name;    // --name (edit)
  std::optional<std::string> target;  // --target (edit)
  std::optional<std::int64_t> keep_versions_days;  // --keep-versions (add, edit), checked
  std::optional<std::string> password_file;  // --password-file (add, reset-password)
  std::optional<std::string> password_env;   // --password-env (add, reset-password)
  bool allow_empty_password = false;         // --allow-empty-password (add, reset-password)
  bool yes = false;                          // --yes (remove)
  std::optional<std::int64_t> at;            // --at (restore): a local time, as Unix seconds
  std::optional<std::string> to;             // --to (restore)
  std::optional<std::int64_t> limit;         // --limit (history): the newest N, 0 for all
  bool json = false;                         // --json (history)
  std::optional<std::int64_t> max_sessions;  // max-sessions N, checked
};

// Why parsing ended the program: the text for standard output after --help (status 0), or for
// standard error after a mistake (status 2).
struct OptionsExit {
  int status = 2;
  std::string text;
};

// Parses the arguments after the program name; "--" ends the options.
std::expected<FoldersOptions, OptionsExit> ParseOptions(std::span<const std::string> args,
                                                        std::string default_config_path);

std::string UsageText(std::string_view default_config_path);

}  // namespace velmora::folders
