// The JSON form of every message record, one description per record: key, field, and whether
// the field is left out when empty. The descriptions drive both writing (in declared order) and
// reading, so the two cannot disagree about a key.
#pragma once

#include <array>

#include "json/schema.h"
#include "protocol/messages.h"
#include "protocol/packed_manifest.h"

namespace velmora::json {

template <>
struct Schema<protocol::HelloMessage> {
  using R = protocol::HelloMessage;
  static constexpr std::array kFields{
      Field<&R::magic>("magic"),
      Field<&R::version>("version"),
      Field<&R::client_name>("client_name"),
      Field<&R::sync_key>("sync_key"),
      Field<&R::auth_proof>("auth_proof"),
  };
};

template <>
struct Schema<protocol::AuthResponseMessage> {
  using R = protocol::AuthResponseMessage;
  static constexpr std::array kFields{
      Field<&R::success>("success"),
      Field<&R::error_message>("error_message", kOmitEmpty),
      Field<&R::target_folder>("target_folder", kOmitEmpty),
      Field<&R::host_name>("host_name", kOmitEmpty),
  };
};

template <>
struct Schema<protocol::FileEntry> {
  using R = protocol::FileEntry;
  static constexpr std::array kFields{
      Field<&R::rel_path>("rel_path"),
      Field<&R::size>("size"),
      Field<&R::mod_time>("mod_time"),
      Field<&R::hash>("hash"),
  };
};

template <>
struct Schema<protocol::ManifestMessage> {
  using R = protocol::ManifestMessage;
  static constexpr std::array kFields{
      Field<&R::files>("files"),
      Field<&R::directories>("directories"),
      Field<&R::total_bytes>("total_bytes"),
  };
};

// The same keys as ManifestMessage's: the host reads a manifest into this form.
template <>
struct Schema<protocol::PackedManifest> {
  using R = protocol::PackedManifest;
  static constexpr std::array kFields{
      Field<&R::files>("files"),
      Field<&R::directories>("directories"),
      Field<&R::total_bytes>("total_bytes"),
  };
};

// The four lists are never omitted: the client expects [] rather than a missing key.
template <>
struct Schema<protocol::SyncPlanResponse> {
  using R = protocol::SyncPlanResponse;
  static constexpr std::array kFields{
      Field<&R::files_to_download>("files_to_download"),
      Field<&R::files_to_delete>("files_to_delete"),
      Field<&R::dirs_to_delete>("dirs_to_delete"),
      Field<&R::dirs_to_create>("dirs_to_create"),
      Field<&R::up_to_date_count>("up_to_date_count"),
      Field<&R::total_bytes_need>("total_bytes_need"),
  };
};

template <>
struct Schema<protocol::FileAckMessage> {
  using R = protocol::FileAckMessage;
  static constexpr std::array kFields{
      Field<&R::rel_path>("rel_path"),
      Field<&R::success>("success"),
      Field<&R::error>("error", kOmitEmpty),
  };
};

template <>
struct Schema<protocol::SummaryMessage> {
  using R = protocol::SummaryMessage;
  static constexpr std::array kFields{
      Field<&R::success>("success"),
      Field<&R::error_message>("error_message", kOmitEmpty),
      Field<&R::files_created>("files_created"),
      Field<&R::files_updated>("files_updated"),
      Field<&R::files_deleted>("files_deleted"),
      Field<&R::dirs_deleted>("dirs_deleted"),
      Field<&R::files_up_to_date>("files_up_to_date"),
      Field<&R::bytes_transferred>("bytes_transferred"),
      Field<&R::duration_seconds>("duration_seconds"),
  };
};

template <>
struct Schema<protocol::ErrorMessage> {
  using R = protocol::ErrorMessage;
  static constexpr std::array kFields{
      Field<&R::message>("message"),
  };
};

}  // namespace velmora::json
