// Writes JSON in the form every record of this host takes: texts with `<`, `>` and `&` escaped
// as \u003c, \u003e and \u0026 and other non-ASCII characters kept as UTF-8, numbers in their
// shortest exact form. Writing never fails: a byte that is not part of valid UTF-8 (file names on
// Linux may hold any bytes) is written as U+FFFD, and a number that JSON cannot hold (NaN,
// infinity) as null.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::json {

void AppendString(std::string& out, std::string_view text);
void AppendInteger(std::string& out, std::int64_t value);
void AppendNumber(std::string& out, double value);
void AppendBool(std::string& out, bool value);

// Builds one JSON text value by value. Compact by default (the wire form); with an indent, each
// member and element goes on a line of its own, nested `indent` spaces deeper, keys followed by
// ": ", and an empty object or array stays "{}" or "[]" (the configuration file's form).
class Writer {
 public:
  explicit Writer(int indent = 0) : indent_(indent) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The key of the next member of the open object.
  void Key(std::string_view key);

  void String(std::string_view text);
  void Integer(std::int64_t value);
  void Number(double value);
  void Bool(bool value);
  void Null();

  // The text written so far; the writer is empty afterwards.
  std::string Take() { return std::move(out_); }

 private:
  // Separator and line break before a value or a key.
  void BeforeValue();
  void NewLine(std::size_t depth);

  int indent_;
  std::string out_;
  // Per open container: how many members or elements it has so far.
  std::vector<std::size_t> counts_;
  bool after_key_ = false;
};

}  // namespace velmora::json
