// host-config.json texts for end-to-end tests of the host binary.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace velmora::testing {

inline constexpr int kTestPort = 18420;

struct TestFolder {
  std::string name;
  std::string sync_key;
  std::string password;  // written in plain text into password_enc, which the host accepts
  std::string target_folder;
};

// The coordination server of a test that has none: a closed loopback port, so that whatever the
// host sends there fails at once and never leaves the machine.
inline constexpr const char* kClosedServerURL = "https://127.0.0.1:9/syncconn/";

// A configuration with `folders` and the coordination server at `server_url`.
inline std::string HostConfigJSON(const std::vector<TestFolder>& folders,
                                  const std::string& server_url = kClosedServerURL) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& f : folders) {
    list.push_back({{"id", f.sync_key},
                    {"name", f.name},
                    {"sync_key", f.sync_key},
                    {"password_enc", f.password},
                    {"target_folder", f.target_folder}});
  }
  // auto_create_folder off: the host would otherwise create every destination when it
  // registers the folders at start, and tests of sessions look at what a session creates.
  return nlohmann::json{{"folders", list},
                        {"server_url", server_url},
                        {"listen_port", kTestPort},
                        {"auto_create_folder", false}}
      .dump();
}

}  // namespace velmora::testing
