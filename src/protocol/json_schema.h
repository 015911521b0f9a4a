// The JSON form of every message record, in one table per record: key, field, and whether the
// field is left out when empty. The tables drive both writing (in declared order) and reading,
// so the two cannot disagree about a key.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/strings.h"
#include "protocol/json_reader.h"
#include "protocol/json_writer.h"
#include "protocol/messages.h"

namespace velmora::protocol::json {

template <class Record>
using Member =
    std::variant<std::string Record::*, std::int64_t Record::*, bool Record::*, double Record::*,
                 std::vector<std::string> Record::*, std::vector<FileEntry> Record::*>;

template <class Record>
struct FieldSpec {
  std::string_view key;
  Member<Record> member;
  bool omit_empty = false;
};

template <class Record>
struct Schema;

template <>
struct Schema<HelloMessage> {
  using R = HelloMessage;
  static constexpr std::array<FieldSpec<R>, 5> fields{{
      {"magic", &R::magic},
      {"version", &R::version},
      {"client_name", &R::client_name},
      {"sync_key", &R::sync_key},
      {"auth_proof", &R::auth_proof},
  }};
};

template <>
struct Schema<AuthResponseMessage> {
  using R = AuthResponseMessage;
  static constexpr std::array<FieldSpec<R>, 4> fields{{
      {"success", &R::success},
      {"error_message", &R::error_message, true},
      {"target_folder", &R::target_folder, true},
      {"host_name", &R::host_name, true},
  }};
};

template <>
struct Schema<FileEntry> {
  using R = FileEntry;
  static constexpr std::array<FieldSpec<R>, 4> fields{{
      {"rel_path", &R::rel_path},
      {"size", &R::size},
      {"mod_time", &R::mod_time},
      {"hash", &R::hash},
  }};
};

template <>
struct Schema<ManifestMessage> {
  using R = ManifestMessage;
  static constexpr std::array<FieldSpec<R>, 3> fields{{
      {"files", &R::files},
      {"directories", &R::directories},
      {"total_bytes", &R::total_bytes},
  }};
};

// The four lists are never omitted: the client expects [] rather than a missing key.
template <>
struct Schema<SyncPlanResponse> {
  using R = SyncPlanResponse;
  static constexpr std::array<FieldSpec<R>, 6> fields{{
      {"files_to_download", &R::files_to_download},
      {"files_to_delete", &R::files_to_delete},
      {"dirs_to_delete", &R::dirs_to_delete},
      {"dirs_to_create", &R::dirs_to_create},
      {"up_to_date_count", &R::up_to_date_count},
      {"total_bytes_need", &R::total_bytes_need},
  }};
};

template <>
struct Schema<FileAckMessage> {
  using R = FileAckMessage;
  static constexpr std::array<FieldSpec<R>, 3> fields{{
      {"rel_path", &R::rel_path},
      {"success", &R::success},
      {"error", &R::error, true},
  }};
};

template <>
struct Schema<SummaryMessage> {
  using R = SummaryMessage;
  static constexpr std::array<FieldSpec<R>, 9> fields{{
      {"success", &R::success},
      {"error_message", &R::error_message, true},
      {"files_created", &R::files_created},
      {"files_updated", &R::files_updated},
      {"files_deleted", &R::files_deleted},
      {"dirs_deleted", &R::dirs_deleted},
      {"files_up_to_date", &R::files_up_to_date},
      {"bytes_transferred", &R::bytes_transferred},
      {"duration_seconds", &R::duration_seconds},
  }};
};

template <>
struct Schema<ErrorMessage> {
  using R = ErrorMessage;
  static constexpr std::array<FieldSpec<R>, 1> fields{{
      {"message", &R::message},
  }};
};

// Writing.

template <class Record>
void appendObject(std::string& out, const Record& record);

inline void appendValue(std::string& out, const std::string& v) {
  appendString(out, v);
}
inline void appendValue(std::string& out, std::int64_t v) {
  appendInteger(out, v);
}
inline void appendValue(std::string& out, bool v) {
  appendBool(out, v);
}
inline void appendValue(std::string& out, double v) {
  appendNumber(out, v);
}

template <class Element>
void appendValue(std::string& out, const std::vector<Element>& list) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out.push_back(',');
    if constexpr (std::is_same_v<Element, std::string>) {
      appendValue(out, list[i]);
    } else {
      appendObject(out, list[i]);
    }
  }
  out.push_back(']');
}

template <class Record>
void appendObject(std::string& out, const Record& record) {
  out.push_back('{');
  bool first = true;
  for (const FieldSpec<Record>& spec : Schema<Record>::fields) {
    std::visit(
        [&](auto member) {
          const auto& value = record.*member;
          if (spec.omit_empty && value == std::remove_cvref_t<decltype(value)>{}) return;
          if (!first) out.push_back(',');
          first = false;
          appendString(out, spec.key);
          out.push_back(':');
          appendValue(out, value);
        },
        spec.member);
  }
  out.push_back('}');
}

template <class Record>
std::string encode(const Record& record) {
  std::string out;
  appendObject(out, record);
  return out;
}

// Reading.

template <class Record>
FieldTarget findField(Record& record, std::string_view key) {
  const FieldSpec<Record>* match = nullptr;
  for (const auto& spec : Schema<Record>::fields) {
    if (spec.key == key) {
      match = &spec;
      break;
    }
  }
  if (match == nullptr) {
    for (const auto& spec : Schema<Record>::fields) {
      if (equalFoldAscii(spec.key, key)) {
        match = &spec;
        break;
      }
    }
  }
  if (match == nullptr) return {{}, std::monostate{}};
  return {match->key,
          std::visit([&](auto member) -> Target { return &(record.*member); }, match->member)};
}

template <class Record>
ObjectBinding bindObject(Record& record) {
  return {&record,
          [](void* r, std::string_view key) { return findField(*static_cast<Record*>(r), key); }};
}

// Decodes into a fresh record and hands it over only on success, so a failed decode leaves
// `out` as it was and no field keeps a value from an earlier message.
template <class Record>
Result<void> decode(std::span<const std::byte> payload, Record& out) {
  Record fresh;
  if (auto ok = decodeObject(payload, bindObject(fresh)); !ok) return ok;
  out = std::move(fresh);
  return {};
}

}  // namespace velmora::protocol::json
