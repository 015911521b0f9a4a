/*
 * Maps a session record to and from JSON through one table of fields, which both EncodeRecord and
 * DecodeRecord use, so the two directions agree on names and types.
 */
#include "history/record_json.h"

#include <array>

#include "json/schema.h"

namespace velmora::json {

template <>
struct Schema<history::SessionRecord> {
  using R = history::SessionRecord;
  // These strings are the keys in files already on disk, so renaming one changes how older lines
  // read.
  static constexpr std::array kFields{
      Field<&R::started_unix_ms>("started_unix_ms"),
      Field<&R::ended_unix_ms>("ended_unix_ms"),
      Field<&R::folder_key>("folder_key"),
      Field<&R::folder_name>("folder_name", kOmitEmpty),
      Field<&R::client_name>("client_name"),
      Field<&R::transport>("transport"),
      Field<&R::remote_address>("remote_address"),
      Field<&R::outcome>("outcome"),
      Field<&R::reason>("reason", kOmitEmpty),
      Field<&R::files_received>("files_received"),
      Field<&R::files_deleted>("files_deleted"),
      Field<&R::files_failed>("files_failed"),
      Field<&R::first_failures>("first_failures", kOmitEmpty),
      Field<&R::bytes>("bytes"),
      Field<&R::duration_seconds>("duration_seconds"),
  };
};

}  // namespace velmora::json

namespace velmora::history {

std::string EncodeRecord(const SessionRecord& record) { return json::Encode(record); }

Result<SessionRecord> DecodeRecord(std::string_view line) {
  SessionRecord record;
  // On failure the error alone is returned, not the partly filled record; ReadHistory skips such a
  // line.
  if (auto decoded = json::Decode(line, record, {.name = "history record"}); !decoded) {
    return Fail(decoded.error());
  }
  return record;
}

}  // namespace velmora::history
