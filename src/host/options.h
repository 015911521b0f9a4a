// The host's command line: four options, parsed with one or two leading dashes.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace velmora::host {

struct HostOptions {
  std::string config_path;  // -config
  std::int64_t port = 0;    // -port: 0 keeps the configuration's listen port
  std::string server;       // -server: empty keeps the configuration's server URL
  bool nogui = false;       // -nogui
};

// Why parsing ended the program: the text for standard error and the exit status (0 after a
// request for help, 2 after a mistake).
struct OptionsExit {
  int status = 2;
  std::string text;
};

// Parses the arguments after the program name. The first argument that is not an option (and
// a lone "--", which is consumed) ends the options; later arguments are ignored.
std::expected<HostOptions, OptionsExit> ParseOptions(std::span<const std::string> args,
                                                     std::string default_config_path);

// The usage text, listing every option with its help text and default.
std::string UsageText(std::string_view default_config_path);

}  // namespace velmora::host
