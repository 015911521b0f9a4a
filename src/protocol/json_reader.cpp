#include "protocol/json_reader.h"

#include <cmath>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "protocol/json_schema.h"

namespace velmora::protocol::json {

namespace {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

// The JSON type names used in error texts, by the kind of field a value was meant for.
std::string_view fieldTypeName(const Target& target) {
  return std::visit(Overloaded{
                        [](std::monostate) { return "nothing"; },
                        [](std::string*) { return "string"; },
                        [](std::int64_t*) { return "integer"; },
                        [](bool*) { return "boolean"; },
                        [](double*) { return "number"; },
                        [](std::vector<std::string>*) { return "list of strings"; },
                        [](std::vector<FileEntry>*) { return "list of objects"; },
                        [](FileEntry*) { return "object"; },
                    },
                    target);
}

// A SAX consumer that writes each value where the current field or list element says. The
// parser keeps its own nesting stack, and this one grows only as deep as the records nest, so
// deeply nested input cannot exhaust memory or the call stack.
class Decoder {
 public:
  explicit Decoder(ObjectBinding top) : top_(top) {}

  const std::optional<Error>& error() const { return error_; }

  bool null() {
    if (skipping()) return true;
    // A document that is only null holds no field, so the record stays empty.
    if (!started_) return true;
    // null empties the field (or list element) whatever its type.
    std::visit(Overloaded{[](std::monostate) {}, [](auto* p) { *p = {}; }}, takeSlot().target);
    return true;
  }

  bool boolean(bool value) { return storeScalar(value, "boolean"); }

  bool number_integer(std::int64_t value) { return storeScalar(value, "number"); }

  bool number_unsigned(std::uint64_t value) {
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return storeScalar(static_cast<std::int64_t>(value), "number");
    }
    if (skipping()) return true;
    if (!started_) return refuse("JSON value is not an object");
    const FieldTarget slot = takeSlot();
    if (std::holds_alternative<std::int64_t*>(slot.target)) {
      return refuse(
          fmt::format("number {} overflows a 64-bit integer in field {}", value, quote(slot.name)));
    }
    return storeValue(slot, static_cast<double>(value), "number");
  }

  bool number_float(double value, const std::string& text) {
    if (skipping()) return true;
    if (!started_) return refuse("JSON value is not an object");
    const FieldTarget slot = takeSlot();
    if (std::holds_alternative<std::int64_t*>(slot.target)) {
      return refuse(fmt::format("number {} is not an integer in field {}", text, quote(slot.name)));
    }
    if (std::holds_alternative<double*>(slot.target) && !std::isfinite(value)) {
      return refuse(fmt::format("number {} is out of range in field {}", text, quote(slot.name)));
    }
    return storeValue(slot, value, "number");
  }

  bool string(std::string& value) { return storeScalar(value, "string"); }

  bool binary(nlohmann::json::binary_t&) { return refuse("unexpected binary value"); }

  bool start_object(std::size_t) {
    if (skipping()) return enterSkipped();
    if (!started_) {
      started_ = true;
      stack_.push_back(Level{.object = top_});
      return true;
    }
    const FieldTarget slot = takeSlot();
    if (std::holds_alternative<std::monostate>(slot.target)) return enterSkipped();
    if (auto* entry = std::get_if<FileEntry*>(&slot.target)) {
      stack_.push_back(Level{.object = bindObject(**entry)});
      return true;
    }
    return wrongType("object", slot);
  }

  bool key(std::string& name) {
    if (skipping()) return true;
    Level& level = stack_.back();
    level.pending = level.object.field(level.object.record, name);
    return true;
  }

  bool end_object() { return leave(); }

  bool start_array(std::size_t) {
    if (skipping()) return enterSkipped();
    if (!started_) return refuse("JSON value is not an object");
    const FieldTarget slot = takeSlot();
    if (std::holds_alternative<std::monostate>(slot.target)) return enterSkipped();
    if (auto* texts = std::get_if<std::vector<std::string>*>(&slot.target)) {
      (*texts)->clear();
      stack_.push_back(Level{.texts = *texts});
      return true;
    }
    if (auto* files = std::get_if<std::vector<FileEntry>*>(&slot.target)) {
      (*files)->clear();
      stack_.push_back(Level{.files = *files});
      return true;
    }
    return wrongType("array", slot);
  }

  bool end_array() { return leave(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (!error_) error_ = parserError(e);
    return false;
  }

  static Error parserError(const std::exception& e) {
    // The parser's texts start with an internal tag in brackets that tells a reader nothing.
    std::string_view text = e.what();
    if (text.starts_with('[')) {
      if (const auto end = text.find("] "); end != std::string_view::npos) {
        text.remove_prefix(end + 2);
      }
    }
    return Error(std::string(text));
  }

 private:
  // One open object or list. Exactly one of object, texts and files is in use.
  struct Level {
    ObjectBinding object{};
    FieldTarget pending{};  // the field that the last key selected, in an object
    std::vector<std::string>* texts = nullptr;
    std::vector<FileEntry>* files = nullptr;
  };

  bool skipping() const { return skip_depth_ > 0; }

  bool enterSkipped() {
    ++skip_depth_;
    return true;
  }

  bool leave() {
    if (skipping()) {
      --skip_depth_;
    } else {
      stack_.pop_back();
    }
    return true;
  }

  // Where the next value goes: the field named by the last key, or a new list element.
  FieldTarget takeSlot() {
    if (stack_.empty()) return {};
    Level& level = stack_.back();
    if (level.texts != nullptr) return {"list element", &level.texts->emplace_back()};
    if (level.files != nullptr) return {"list element", &level.files->emplace_back()};
    return std::exchange(level.pending, FieldTarget{});
  }

  template <class Value>
  bool storeScalar(Value&& value, std::string_view json_type) {
    if (skipping()) return true;
    if (!started_) return refuse("JSON value is not an object");
    return storeValue(takeSlot(), std::forward<Value>(value), json_type);
  }

  // Stores `value` when the slot's field has its type; an int64 also fills a double field.
  template <class Value>
  bool storeValue(const FieldTarget& slot, Value&& value, std::string_view json_type) {
    using Plain = std::remove_cvref_t<Value>;
    if (std::holds_alternative<std::monostate>(slot.target)) return true;
    if (auto* field = std::get_if<Plain*>(&slot.target)) {
      **field = std::forward<Value>(value);
      return true;
    }
    if constexpr (std::is_same_v<Plain, std::int64_t>) {
      if (auto* field = std::get_if<double*>(&slot.target)) {
        **field = static_cast<double>(value);
        return true;
      }
    }
    return wrongType(json_type, slot);
  }

  bool wrongType(std::string_view json_type, const FieldTarget& slot) {
    return refuse(fmt::format("cannot decode a JSON {} into field {} of type {}", json_type,
                              quote(slot.name), fieldTypeName(slot.target)));
  }

  bool refuse(std::string message) {
    if (!error_) error_ = Error(std::move(message));
    return false;
  }

  ObjectBinding top_;
  bool started_ = false;
  int skip_depth_ = 0;
  std::vector<Level> stack_;
  std::optional<Error> error_;
};

}  // namespace

Result<void> decodeObject(std::span<const std::byte> payload, ObjectBinding top) {
  Decoder decoder(top);
  const auto* first = reinterpret_cast<const char*>(payload.data());
  try {
    if (nlohmann::json::sax_parse(first, first + payload.size(), &decoder)) return {};
  } catch (const std::exception& e) {
    // The parser reports malformed input through parse_error(); anything thrown is exceptional
    // (memory, for one) and still must not leave the module as an exception.
    return fail(Decoder::parserError(e));
  }
  if (decoder.error()) return fail(*decoder.error());
  return fail("invalid JSON");
}

}  // namespace velmora::protocol::json
