// The command line of the sending client.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace velmora::send {

inline constexpr int kDefaultPort = 18420;

struct SendOptions {
  std::string folder;         // the local folder to mirror
  std::string address;        // "host:port", the default port filled in
  std::string key;            // --key: the folder's sync key on the host
  std::string name;           // --name: the client name; empty means the computer's name
  std::string password_file;  // --password-file
  std::string password_env;   // --password-env: the name of an environment variable
  bool checksum = false;      // --checksum: put digests into the manifest
};

// Why parsing ended the program: the text for standard error (or standard output after a
// request for help) and the exit status (0 after help, 2 after a mistake).
struct OptionsExit {
  int status = 2;
  std::string text;
};

// Parses the arguments after the program name. Options may come before, between or after the
// two positional arguments; "--" ends the options.
std::expected<SendOptions, OptionsExit> ParseOptions(std::span<const std::string> args);

// "name" becomes "name:18420"; "name:port" is checked for a valid port.
std::expected<std::string, std::string> NormalizeAddress(std::string_view address);

std::string UsageText();

}  // namespace velmora::send
