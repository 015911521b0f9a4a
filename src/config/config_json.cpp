#include "config/config_json.h"

#include <array>

#include "json/schema.h"

namespace velmora::json {

template <>
struct Schema<config::FolderEntry> {
  using R = config::FolderEntry;
  static constexpr std::array kFields{
      Field<&R::id>("id"),
      Field<&R::name>("name"),
      Field<&R::sync_key>("sync_key"),
      Field<&R::password_enc>("password_enc"),
      Field<&R::target_folder>("target_folder"),
      Field<&R::created_at>("created_at"),
      Field<&R::last_sync>("last_sync"),
      Field<&R::keep_versions_days>("keep_versions_days", kOmitEmpty),
  };
};

// A null entry in `folders` holds no folder: keeping it would give an entry without key or
// directory. The legacy keys are read for the one-time migration and, being emptied by every
// save, never written.
template <>
struct Schema<config::HostConfig> {
  using R = config::HostConfig;
  static constexpr std::array kFields{
      Field<&R::folders>("folders", {.when_empty = WhenEmpty::null, .drop_null_elements = true}),
      Field<&R::server_url>("server_url"),
      Field<&R::listen_port>("listen_port"),
      Field<&R::discovery_port>("discovery_port"),
      Field<&R::relay_address>("relay_address"),
      Field<&R::allow_delete>("allow_delete"),
      Field<&R::auto_create_folder>("auto_create_folder"),
      Field<&R::relay_server_address>("relay_server_address"),
      Field<&R::turn_username>("turn_username"),
      Field<&R::turn_password_enc>("turn_password_enc"),
      Field<&R::public_stun_server>("public_stun_server"),
      Field<&R::free_space_reserve_mib>("free_space_reserve_mib", kOmitEmpty),
      Field<&R::max_sessions>("max_sessions", kOmitEmpty),
      Field<&R::legacy_sync_key>("sync_key", kOmitEmpty),
      Field<&R::legacy_password_enc>("password_enc", kOmitEmpty),
      Field<&R::legacy_target_folder>("target_folder", kOmitEmpty),
      Field<&R::legacy_password>("password", kOmitEmpty),
  };
};

}  // namespace velmora::json

namespace velmora::config {

Result<void> DecodeHostConfig(std::string_view text, HostConfig& config) {
  // The parser would skip a byte-order mark silently; the file format does not allow one.
  if (text.starts_with("\xEF\xBB\xBF")) return Fail("byte-order mark before the JSON text");
  // A key is looked up as in a finished document: the exact key wherever it stands, else the
  // first one that differs only in letter case.
  return json::Decode(
      text, config, {.name = "host config", .keys = json::KeyPrecedence::exact_then_first_folded});
}

std::string EncodeHostConfig(const HostConfig& config) {
  return json::EncodeIndented(config, 2);
}

}  // namespace velmora::config
