#include "options.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <vector>

namespace velmora::send {
namespace {

// Options that take a value, and where the value goes.
struct ValueOption {
  std::string_view name;
  std::string SendOptions::*field;
};

constexpr ValueOption kValueOptions[] = {
    {"--key", &SendOptions::key},
    {"--name", &SendOptions::name},
    {"--password-file", &SendOptions::password_file},
    {"--password-env", &SendOptions::password_env},
};

std::unexpected<OptionsExit> Mistake(std::string text) {
  return std::unexpected(
      OptionsExit{2, fmt::format("velmora-send: {}\nTry 'velmora-send --help'.\n", text)});
}

const ValueOption* FindValueOption(std::string_view name) {
  for (const auto& option : kValueOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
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
  if (host.empty() || port_text.empty() || ec != std::errc() ||
      end != port_text.data() + port_text.size() || port < 1 || port > 65535) {
    return std::unexpected(
        fmt::format("invalid host address \"{}\": expected HOST or HOST:PORT "
                    "with a port from 1 to 65535",
                    address));
  }
  return std::string(address);
}

std::expected<SendOptions, OptionsExit> ParseOptions(std::span<const std::string> args) {
  SendOptions options;
  std::vector<std::string> positional;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") return std::unexpected(OptionsExit{0, UsageText()});
    if (arg == "--checksum") {
      options.checksum = true;
      continue;
    }
    const auto equals = arg.find('=');
    const std::string_view name = std::string_view(arg).substr(0, equals);
    if (name == "--password" || name == "-p") {
      return Mistake(
          "the password is never taken from the command line, where every user of the computer "
          "could read it; use --password-file, --password-env or the prompt");
    }
    const ValueOption* option = FindValueOption(name);
    if (option == nullptr) return Mistake(fmt::format("unknown option {}", name));
    std::optional<std::string> value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    }
    if (!value) return Mistake(fmt::format("option {} needs a value", name));
    options.*(option->field) = std::move(*value);
  }

  if (positional.size() != 2) {
    return Mistake(fmt::format("expected FOLDER and HOST[:PORT], got {} argument{}",
                               positional.size(), positional.size() == 1 ? "" : "s"));
  }
  if (options.key.empty()) return Mistake("the sync key (--key) is required");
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
