// Fuzz target for loading host-config.json, which users edit by hand. A file that loads, saved
// with a password set and loaded again, gives back the same record with the same password: a
// save can neither change settings nor lose a password.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "config/host_config.h"
#include "support/scoped_key_home.h"

namespace {

using namespace velmora::config;

// A password with non-ASCII and white space at both ends, which must come back byte for byte.
constexpr std::string_view kPassword = " pass\xC2\xA0word \xC3\xBC ";

// The legacy single-folder keys are only read, never saved; everything else must survive.
HostConfig WithoutLegacyKeys(HostConfig config) {
  config.legacy_sync_key.clear();
  config.legacy_password_enc.clear();
  config.legacy_target_folder.clear();
  config.legacy_password.clear();
  return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The local key and the file live in a scratch folder for the life of the process.
  static const velmora::crypto::ScopedKeyHome kHome;
  const std::filesystem::path path = kHome.Root() / "host-config.json";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  auto first = LoadHostConfig(path);
  if (!first) return 0;
  HostConfig config = std::move(first->config);
  if (config.folders.empty()) {
    config.AddOrUpdateFolder({.sync_key = "FUZZ-KEY", .target_folder = "/tmp/fuzz"});
  }
  config.folders.front().password = kPassword;
  config.turn_password = kPassword;

  if (!SaveHostConfig(path, config)) std::abort();
  auto second = LoadHostConfig(path);
  if (!second || second->missing) std::abort();
  if (WithoutLegacyKeys(second->config) != WithoutLegacyKeys(config)) std::abort();
  return 0;
}
