// A JSON parser that reads its text piece by piece and reports what it finds as events, keeping
// only what its handler asks it to keep.
//
// Strings are the part of a JSON text that can be long, and the text may come from a peer that
// has proved nothing yet. A string value goes straight into the std::string its handler names
// for it, or, when the handler has no use for it, is only checked; a key is held only while the
// handler looks at it, and a key longer than kMaxKeyLength is not held at all. A text of any size
// thus costs the parser one piece of text, its longest number and one bit per level of nesting,
// whatever its strings hold.
//
// The grammar is RFC 8259's: strings are valid UTF-8 without raw control characters, escaped
// surrogates come in pairs, numbers too large for a double are refused. A UTF-8 byte-order mark
// may open the text (it is invisible in an editor). Nothing but white space may follow the value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace velmora::json {

// A JSON text that arrives in pieces, such as a frame's payload as it is read from a connection.
class TextSource {
 public:
  virtual ~TextSource() = default;
  // The next piece of the text; empty at its end. An error ends the parse, which returns it as
  // it is (so a stream's end or time-out stays recognisable).
  virtual Result<std::string_view> Next() = 0;
};

// A text that is all there at once.
class WholeText final : public TextSource {
 public:
  explicit WholeText(std::string_view text) : text_(text) {}
  Result<std::string_view> Next() override { return std::exchange(text_, {}); }

 private:
  std::string_view text_;
};

// Keys longer than this name no field of any record, so the parser does not keep them.
inline constexpr std::size_t kMaxKeyLength = 256;

// What the parser finds, in the order of the text. A method that returns false stops the parse;
// the handler keeps its own reason.
class ParseHandler {
 public:
  virtual ~ParseHandler() = default;
  virtual bool Null() = 0;
  virtual bool Boolean(bool value) = 0;
  // An integer (no fraction, no exponent) in the range of int64.
  virtual bool Integer(std::int64_t value) = 0;
  // An integer above that range that fits 64 bits without a sign.
  virtual bool Unsigned(std::uint64_t value) = 0;
  // Any other number: with a fraction or an exponent, or an integer beyond 64 bits. Finite.
  virtual bool Float(double value) = 0;
  // A string value begins. Returns where its text goes (the string is emptied first), or null
  // when the text is only to be checked.
  virtual std::string* StringTarget() = 0;
  // The string value that began last is complete.
  virtual bool StringEnd() = 0;
  // A key of an object, valid only during the call; nothing when it is longer than
  // kMaxKeyLength.
  virtual bool Key(std::optional<std::string_view> key) = 0;
  virtual bool StartObject() = 0;
  virtual bool EndObject() = 0;
  virtual bool StartArray() = 0;
  virtual bool EndArray() = 0;
};

// Parses one JSON text. Fails with the source's error as it is, with a syntax error
// ("syntax error at line {line}, column {column}: {what}", which never quotes the text), or,
// when the handler stopped it, with ErrorKind::cancelled.
Result<void> Parse(TextSource& text, ParseHandler& handler);

}  // namespace velmora::json
