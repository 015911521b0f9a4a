// One description per record type serves both directions: the keys, in the order they are
// written, and which fields are left out (or written as null) when empty. A description names
// members of any record; a member may itself be a record, or a list of texts or of records, as
// long as that type has a description too.
//
//   template <>
//   struct json::Schema<FileAck> {
//     static constexpr std::array kFields{json::Field<&FileAck::rel_path>("rel_path"),
//                                        json::Field<&FileAck::error>("error", json::kOmitEmpty)};
//   };
//
// Member types: std::string, std::int64_t, bool, double, std::vector<std::string>, a described
// record, std::vector of a described record, or a RecordStore of a described record (below).
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "json/reader.h"
#include "json/writer.h"

namespace velmora::json {

// How a field that holds its empty value is written.
enum class WhenEmpty : std::uint8_t { write, omit, null };

struct FieldOptions {
  WhenEmpty when_empty = WhenEmpty::write;
  // For a list of records: a null element stands for no record and is dropped, instead of
  // becoming a record with every field empty.
  bool drop_null_elements = false;
};

inline constexpr FieldOptions kOmitEmpty{.when_empty = WhenEmpty::omit};

// Specialised once per record type with `static constexpr std::array kFields{Field<...>(...)...}`.
template <class Record>
struct Schema;

// The kind of value a field holds, as the reader needs to know it.
enum class Kind : std::uint8_t { skip, string, integer, boolean, number, strings, record, records };

struct RecordType;

// Where one decoded value goes. kSkip: nowhere.
struct Slot {
  Kind kind = Kind::skip;
  void* target = nullptr;
  // kRecord: the type of the record at `target`; kRecords: the type of its elements.
  const RecordType* record = nullptr;
  // kRecords: appends a record with every field at its default and returns it; empties the list;
  // takes in the record last appended once it is complete (null: nothing to do), false when the
  // list cannot hold it.
  void* (*append)(void* list) = nullptr;
  void (*clear)(void* list) = nullptr;
  bool (*finish)(void* list) = nullptr;
  bool drop_null_elements = false;
};

// One field of a record type, with its member reached through the functions, so that records of
// any type share one reader and one writer.
struct FieldSpec {
  std::string_view key;
  FieldOptions options;
  Slot (*bind)(void* record);
  // Gives the field its value in a freshly made record (what null means).
  void (*reset)(void* record);
  bool (*is_empty)(const void* record);
  void (*write)(Writer& writer, const void* record);
};

struct RecordType {
  std::span<const FieldSpec> fields;
};

// The reader remembers per object which fields a key has already chosen, in one 64-bit mask.
inline constexpr std::size_t kMaxFields = 64;

// A list of records kept in a form of its own (packed, say) rather than as a std::vector of
// them. The reader fills one record at a time: NewRecord() gives one at its defaults, and
// RecordDone() takes it in once it is complete, or refuses it (false) when the list is full.
// The writer hands each record to a function through ForEachRecord().
template <class List>
concept RecordStore = requires(List& list, const List& held) {
  typename List::Record;
  { list.NewRecord() } -> std::same_as<typename List::Record&>;
  { list.RecordDone() } -> std::same_as<bool>;
  list.Clear();
  held.ForEachRecord([](const typename List::Record&) {});
};

template <class Record>
constexpr RecordType MakeRecordType() {
  static_assert(Schema<Record>::kFields.size() <= kMaxFields);
  return {Schema<Record>::kFields};
}

template <class Record>
inline constexpr RecordType kRecordType = MakeRecordType<Record>();

void WriteRecord(Writer& writer, const void* record, const RecordType& type);

namespace detail {

template <class Member>
struct MemberTraits;
template <class R, class V>
struct MemberTraits<V R::*> {
  using Record = R;
  using Value = V;
};

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<std::vector<T>> : std::true_type {};

template <class Record>
const Record& DefaultOf() {
  static const Record kDefault{};
  return kDefault;
}

template <class V>
constexpr Kind KindOf() {
  if constexpr (std::is_same_v<V, std::string>) {
    return Kind::string;
  } else if constexpr (std::is_same_v<V, std::int64_t>) {
    return Kind::integer;
  } else if constexpr (std::is_same_v<V, bool>) {
    return Kind::boolean;
  } else if constexpr (std::is_same_v<V, double>) {
    return Kind::number;
  } else if constexpr (std::is_same_v<V, std::vector<std::string>>) {
    return Kind::strings;
  } else if constexpr (IsList<V>::value || RecordStore<V>) {
    return Kind::records;
  } else if constexpr (std::is_class_v<V>) {
    return Kind::record;
  } else {
    return Kind::skip;
  }
}

template <class Element>
void* AppendDefault(void* list) {
  return &static_cast<std::vector<Element>*>(list)->emplace_back();
}

template <class Element>
void Clear(void* list) {
  static_cast<std::vector<Element>*>(list)->clear();
}

template <class Store>
void* NewStoredRecord(void* list) {
  return &static_cast<Store*>(list)->NewRecord();
}

template <class Store>
void ClearStore(void* list) {
  static_cast<Store*>(list)->Clear();
}

template <class Store>
bool StoreRecord(void* list) {
  return static_cast<Store*>(list)->RecordDone();
}

inline void WriteValue(Writer& w, const std::string& v) {
  w.String(v);
}
inline void WriteValue(Writer& w, std::int64_t v) {
  w.Integer(v);
}
inline void WriteValue(Writer& w, bool v) {
  w.Bool(v);
}
inline void WriteValue(Writer& w, double v) {
  w.Number(v);
}
template <class Record>
void WriteValue(Writer& w, const Record& record) {
  WriteRecord(w, &record, kRecordType<Record>);
}
template <class Element>
void WriteValue(Writer& w, const std::vector<Element>& list) {
  w.BeginArray();
  for (const Element& element : list) WriteValue(w, element);
  w.EndArray();
}
template <RecordStore Store>
void WriteValue(Writer& w, const Store& list) {
  w.BeginArray();
  list.ForEachRecord([&](const typename Store::Record& record) { WriteValue(w, record); });
  w.EndArray();
}

template <auto Member>
auto& MemberOf(void* record) {
  return static_cast<typename MemberTraits<decltype(Member)>::Record*>(record)->*Member;
}

template <auto Member>
const auto& MemberOf(const void* record) {
  return static_cast<const typename MemberTraits<decltype(Member)>::Record*>(record)->*Member;
}

template <auto Member>
Slot Bind(void* record) {
  using Value = typename MemberTraits<decltype(Member)>::Value;
  constexpr Kind kKind = KindOf<Value>();
  static_assert(kKind != Kind::skip, "a field type the JSON records do not support");
  auto& value = MemberOf<Member>(record);
  if constexpr (RecordStore<Value>) {
    using Element = typename Value::Record;
    return {kKind,
            &value,
            &kRecordType<Element>,
            &NewStoredRecord<Value>,
            &ClearStore<Value>,
            &StoreRecord<Value>};
  } else if constexpr (kKind == Kind::records) {
    using Element = typename Value::value_type;
    return {kKind, &value, &kRecordType<Element>, &AppendDefault<Element>, &Clear<Element>};
  } else if constexpr (kKind == Kind::record) {
    return {kKind, &value, &kRecordType<Value>};
  } else {
    return {kKind, &value};
  }
}

template <auto Member>
void Reset(void* record) {
  using Record = typename MemberTraits<decltype(Member)>::Record;
  MemberOf<Member>(record) = DefaultOf<Record>().*Member;
}

template <auto Member>
bool IsEmpty(const void* record) {
  using Value = typename MemberTraits<decltype(Member)>::Value;
  return MemberOf<Member>(record) == Value{};
}

template <auto Member>
void Write(Writer& writer, const void* record) {
  WriteValue(writer, MemberOf<Member>(record));
}

}  // namespace detail

template <auto Member>
constexpr FieldSpec Field(std::string_view key, FieldOptions options = {}) {
  return {key,
          options,
          &detail::Bind<Member>,
          &detail::Reset<Member>,
          &detail::IsEmpty<Member>,
          &detail::Write<Member>};
}

// The compact form: the wire's.
template <class Record>
std::string Encode(const Record& record) {
  Writer writer;
  WriteRecord(writer, &record, kRecordType<Record>);
  return writer.Take();
}

// One member or element per line, `indent` spaces per level.
template <class Record>
std::string EncodeIndented(const Record& record, int indent) {
  Writer writer(indent);
  WriteRecord(writer, &record, kRecordType<Record>);
  return writer.Take();
}

// Decodes into a freshly made record and hands it over only on success, so a failed decode
// leaves `out` as it was and every field the text does not set has its default.
template <class Record>
Result<void> Decode(TextSource& text, Record& out, const ReadRules& rules = {}) {
  Record fresh{};
  if (auto ok = DecodeRecord(text, &fresh, kRecordType<Record>, rules); !ok) return ok;
  out = std::move(fresh);
  return {};
}

template <class Record>
Result<void> Decode(std::string_view text, Record& out, const ReadRules& rules = {}) {
  WholeText whole(text);
  return Decode(whole, out, rules);
}

}  // namespace velmora::json
