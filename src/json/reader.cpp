#include "json/reader.h"

#include <fmt/format.h>

#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "json/schema.h"

namespace velmora::json {

namespace {

// How error texts name what a field expects.
std::string_view ExpectedName(Kind kind) {
  switch (kind) {
    case Kind::string:
      return "a string";
    case Kind::integer:
      return "an integer";
    case Kind::boolean:
      return "a boolean";
    case Kind::number:
      return "a number";
    case Kind::strings:
    case Kind::records:
      return "an array";
    case Kind::record:
    case Kind::skip:
      break;
  }
  return "an object";
}

// A parse handler that writes each value where the current field or list element says. The
// parser keeps its own nesting stack, and this one grows only as deep as the records nest, so
// deeply nested input cannot exhaust memory or the call stack. A string goes straight into the
// field that takes it; any other string is only checked by the parser, never kept.
class Decoder final : public ParseHandler {
 public:
  Decoder(void* record, const RecordType& type, const ReadRules& rules)
      : top_record_(record), top_type_(type), rules_(rules) {}

  const std::optional<Error>& Failure() const { return error_; }

  bool Null() override {
    // A document that is only null holds no field, so the record keeps its defaults.
    if (Skipping() || stack_.empty()) return true;
    Level& level = stack_.back();
    if (level.IsList()) {
      ++level.taken;
      if (level.list.drop_null_elements) return true;
      AppendElement(level);
      return ElementDone(level);
    }
    if (const FieldSpec* field = std::exchange(level.pending, nullptr)) field->reset(level.record);
    return true;
  }

  bool Boolean(bool value) override {
    return Scalar("boolean", [&](const Slot& slot) { return Put(slot, Kind::boolean, value); });
  }

  bool Integer(std::int64_t value) override {
    return Scalar("number", [&](const Slot& slot) {
      if (slot.kind == Kind::number) return Put(slot, Kind::number, static_cast<double>(value));
      return Put(slot, Kind::integer, value);
    });
  }

  bool Unsigned(std::uint64_t value) override {
    return Scalar("number", [&](const Slot& slot) {
      if (slot.kind == Kind::integer) return Stored::out_of_range;
      return Put(slot, Kind::number, static_cast<double>(value));
    });
  }

  // Fractions and exponents are not integers, even when their value happens to be whole.
  bool Float(double value) override {
    return Scalar("number", [&](const Slot& slot) { return Put(slot, Kind::number, value); });
  }

  // The parser fills the field's own string, so a string is copied once, into the record, or
  // not at all. Whether it fits its place is told once the parser has checked all of it, as for
  // any other value.
  std::string* StringTarget() override {
    string_place_ = {};
    if (Skipping()) return nullptr;
    if (stack_.empty()) {
      string_place_.at_top = true;
      return nullptr;
    }
    string_place_.slot = Take(string_place_.name);
    if (string_place_.slot.kind != Kind::string) return nullptr;
    return static_cast<std::string*>(string_place_.slot.target);
  }

  bool StringEnd() override {
    if (string_place_.at_top) return NotAnObject("string");
    const Slot& slot = string_place_.slot;
    if (slot.kind == Kind::skip || slot.kind == Kind::string) return true;
    return WrongType(slot, string_place_.name, "string");
  }

  bool StartObject() override {
    if (Skipping()) return EnterSkipped();
    if (stack_.empty()) {
      PushObject(top_record_, &top_type_, {});
      return true;
    }
    std::string_view name;
    const Slot slot = Take(name);
    if (slot.kind == Kind::skip) return EnterSkipped();
    if (slot.kind != Kind::record) return WrongType(slot, name, "object");
    PushObject(slot.target, slot.record, name);
    return true;
  }

  bool Key(std::optional<std::string_view> name) override {
    if (Skipping()) return true;
    Level& level = stack_.back();
    const std::span<const FieldSpec> fields = level.type->fields;
    std::size_t index = fields.size();
    bool exact = true;
    if (name) {
      index = FindExact(fields, *name);
      if (index == fields.size()) {
        exact = false;
        index = FindFolded(fields, *name);
      }
    }
    if (index == fields.size()) {
      level.pending = nullptr;
      return true;
    }
    const std::uint64_t bit = std::uint64_t{1} << index;
    const bool chosen_before = (level.assigned & bit) != 0;
    level.assigned |= bit;
    const bool skip =
        rules_.keys == KeyPrecedence::exact_then_first_folded && !exact && chosen_before;
    level.pending = skip ? nullptr : &fields[index];
    return true;
  }

  bool EndObject() override {
    if (Skipping()) return Leave();
    Leave();
    // A record that was an element of a list is complete.
    if (!stack_.empty() && stack_.back().IsList()) return ElementDone(stack_.back());
    return true;
  }

  bool StartArray() override {
    if (Skipping()) return EnterSkipped();
    if (stack_.empty()) return NotAnObject("array");
    std::string_view name;
    const Slot slot = Take(name);
    if (slot.kind == Kind::skip) return EnterSkipped();
    if (slot.kind == Kind::strings) {
      static_cast<std::vector<std::string>*>(slot.target)->clear();
    } else if (slot.kind == Kind::records) {
      slot.clear(slot.target);
    } else {
      return WrongType(slot, name, "array");
    }
    Level& level = stack_.emplace_back();
    level.list = slot;
    level.via = name;
    return true;
  }

  bool EndArray() override { return Leave(); }

 private:
  // One open object (type set) or list (type null).
  struct Level {
    void* record = nullptr;
    const RecordType* type = nullptr;
    const FieldSpec* pending = nullptr;  // the field the last key chose; null: skip the value
    std::uint64_t assigned = 0;          // the fields some key of this object has chosen
    Slot list{};
    std::size_t taken = 0;  // elements seen, nulls included, for error paths
    std::string_view via;   // the key of the field whose value this is, for error paths

    bool IsList() const { return type == nullptr; }
  };

  void PushObject(void* record, const RecordType* type, std::string_view via) {
    Level& level = stack_.emplace_back();
    level.record = record;
    level.type = type;
    level.via = via;
  }

  static std::size_t FindExact(std::span<const FieldSpec> fields, std::string_view key) {
    std::size_t i = 0;
    while (i < fields.size() && fields[i].key != key) ++i;
    return i;
  }

  static std::size_t FindFolded(std::span<const FieldSpec> fields, std::string_view key) {
    std::size_t i = 0;
    while (i < fields.size() && !EqualFoldAscii(fields[i].key, key)) ++i;
    return i;
  }

  bool Skipping() const { return skip_depth_ > 0; }

  bool EnterSkipped() {
    ++skip_depth_;
    return true;
  }

  bool Leave() {
    if (Skipping()) {
      --skip_depth_;
    } else {
      stack_.pop_back();
    }
    return true;
  }

  static void* AppendElement(const Level& level) {
    if (level.list.kind == Kind::strings) {
      return &static_cast<std::vector<std::string>*>(level.list.target)->emplace_back();
    }
    return level.list.append(level.list.target);
  }

  // Where the next value goes: the field the last key chose, or a new list element. `name` is
  // the field's key, empty for an element.
  Slot Take(std::string_view& name) {
    Level& level = stack_.back();
    if (level.IsList()) {
      ++level.taken;
      void* element = AppendElement(level);
      if (level.list.kind == Kind::strings) return {Kind::string, element};
      return {Kind::record, element, level.list.record};
    }
    const FieldSpec* field = std::exchange(level.pending, nullptr);
    if (field == nullptr) return {};
    name = field->key;
    Slot slot = field->bind(level.record);
    slot.drop_null_elements = field->options.drop_null_elements;
    return slot;
  }

  // The place of a value in the document, as "folders[0].sync_key".
  std::string PathTo(std::string_view name) const {
    std::string path;
    const auto append = [&](std::string_view part) {
      if (part.empty()) return;
      if (!path.empty()) path.push_back('.');
      path.append(part);
    };
    for (const Level& level : stack_) {
      append(level.via);
      if (level.IsList()) path += fmt::format("[{}]", level.taken - 1);
    }
    append(name);
    return path;
  }

  enum class Stored { yes, wrong_type, out_of_range };

  // Stores `value` when the slot holds values of `kind`.
  template <class Value>
  static Stored Put(const Slot& slot, Kind kind, Value&& value) {
    if (slot.kind != kind) return Stored::wrong_type;
    *static_cast<std::remove_cvref_t<Value>*>(slot.target) = std::forward<Value>(value);
    return Stored::yes;
  }

  // Takes the slot of a scalar and lets `store` put the value there; a value for nowhere is
  // skipped.
  template <class Store>
  bool Scalar(std::string_view json_type, Store&& store) {
    if (Skipping()) return true;
    if (stack_.empty()) return NotAnObject(json_type);
    std::string_view name;
    const Slot slot = Take(name);
    if (slot.kind == Kind::skip) return true;
    switch (store(slot)) {
      case Stored::yes:
        return true;
      case Stored::out_of_range:
        return Refuse(fmt::format("{}: number out of range", PathTo(name)));
      case Stored::wrong_type:
        break;
    }
    return WrongType(slot, name, json_type);
  }

  bool WrongType(const Slot& slot, std::string_view name, std::string_view json_type) {
    return Refuse(
        fmt::format("{}: expected {}, got {}", PathTo(name), ExpectedName(slot.kind), json_type));
  }

  bool NotAnObject(std::string_view json_type) {
    return Refuse(fmt::format("{}: expected an object, got {}", rules_.name, json_type));
  }

  bool Refuse(std::string message) {
    if (!error_) error_ = Error(std::move(message));
    return false;
  }

  // A record of a list that keeps its records in its own form is handed over once complete.
  bool ElementDone(const Level& level) {
    if (level.list.finish == nullptr || level.list.finish(level.list.target)) return true;
    return Refuse(fmt::format("{}: more than the list can hold", PathTo({})));
  }

  // Where the string that is being read goes, and the name of its field for errors.
  struct StringPlace {
    Slot slot{};
    std::string_view name;
    bool at_top = false;
  };

  void* top_record_;
  const RecordType& top_type_;
  const ReadRules& rules_;
  std::size_t skip_depth_ = 0;
  std::vector<Level> stack_;
  StringPlace string_place_;
  std::optional<Error> error_;
};

}  // namespace

Result<void> DecodeRecord(TextSource& text, void* record, const RecordType& type,
                          const ReadRules& rules) {
  Decoder decoder(record, type, rules);
  Result<void> parsed;
  try {
    parsed = Parse(text, decoder);
  } catch (const std::exception& e) {
    // Only memory can run out here; that still must not leave the module as an exception.
    return Fail(Error(e.what()));
  }
  if (decoder.Failure()) return Fail(*decoder.Failure());
  return parsed;
}

Result<void> DecodeRecord(std::string_view text, void* record, const RecordType& type,
                          const ReadRules& rules) {
  WholeText whole(text);
  return DecodeRecord(whole, record, type, rules);
}

}  // namespace velmora::json
