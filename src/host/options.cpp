#include "host/options.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <system_error>

#include "base/strings.h"

namespace velmora::host {
namespace {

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
  if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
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
  const auto mistake = [&](std::string problem) {
    return std::unexpected(
        OptionsExit{2, fmt::format("{}\n{}", problem, UsageText(default_config_path))});
  };

  HostOptions options;
  options.config_path = default_config_path;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg.size() < 2 || arg.front() != '-') break;
    const std::size_t dashes = arg[1] == '-' ? 2 : 1;
    if (arg.size() == dashes) break;  // "--" ends the options and is itself dropped
    std::string_view name = arg.substr(dashes);
    if (name.front() == '-' || name.front() == '=') {
      return mistake(fmt::format("bad flag syntax: {}", arg));
    }
    std::optional<std::string_view> inline_value;
    if (const auto eq = name.find('='); eq != std::string_view::npos) {
      inline_value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }

    if (name == "nogui") {
      if (!inline_value) {
        options.nogui = true;
        continue;
      }
      const auto value = ParseBool(*inline_value);
      if (!value) {
        return mistake(fmt::format("invalid boolean value {} for -{}: parse error",
                                   Quote(*inline_value), name));
      }
      options.nogui = *value;
      continue;
    }
    if (name != "config" && name != "port" && name != "server") {
      if (name == "h" || name == "help") {
        return std::unexpected(OptionsExit{0, UsageText(default_config_path)});
      }
      return mistake(fmt::format("flag provided but not defined: -{}", name));
    }

    std::string_view value;
    if (inline_value) {
      value = *inline_value;
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return mistake(fmt::format("flag needs an argument: -{}", name));
    }
    if (name == "config") {
      options.config_path = std::string(value);
    } else if (name == "server") {
      options.server = std::string(value);
    } else {
      const auto port = ParseInt(value);
      if (!port) {
        return mistake(
            fmt::format("invalid value {} for flag -{}: parse error", Quote(value), name));
      }
      options.port = *port;
    }
  }
  return options;
}

}  // namespace velmora::host
