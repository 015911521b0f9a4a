/*
 * Appends strings, numbers and booleans to a caller's string as JSON, and builds nested documents
 * from them. The Append functions keep no state; Writer's value methods first call BeforeValue,
 * which places commas and line breaks, then append their text. Its state is a stack with one count
 * per open container and a flag set by Key. Begin and End calls must pair up, and a key needs a
 * value next.
 */
#include "json/writer.h"

#include <fmt/format.h>

#include <cmath>
#include <iterator>
#include <span>
#include <utility>

#include "base/strings.h"

namespace velmora::json {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The ASCII bytes that are written escaped. `<`, `>` and `&` are among them so that the text
// stays inert if a peer ever embeds it in HTML.
bool NeedsEscape(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&';
}

void AppendEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out.append("\\\"");
      return;
    case '\\':
      out.append("\\\\");
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\r':
      out.append("\\r");
      return;
    case '\t':
      out.append("\\t");
      return;
    default:
      out.append("\\u00");
      AppendHex(out, std::span(&c, 1));
  }
}

}  // namespace

void AppendString(std::string& out, std::string_view text) {
  out.push_back('"');
  // Bytes that need no change are copied in runs, since most paths need none at all.
  std::size_t run_start = 0;
  std::size_t i = 0;
  const auto flush_run = [&] { out.append(text.substr(run_start, i - run_start)); };
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (!NeedsEscape(c)) {
        ++i;
        continue;
      }
      flush_run();
      AppendEscape(out, c);
      run_start = ++i;
      continue;
    }
    if (const std::size_t length = UTF8SequenceLength(text.substr(i)); length > 0) {
      i += length;
      continue;
    }
    // Only this one byte is replaced and scanning resumes at the next, so a cut-off E2 82 gives
    // two replacement characters.
    flush_run();
    out.append(kReplacementCharacter);
    run_start = ++i;
  }
  flush_run();
  out.push_back('"');
}

void AppendInteger(std::string& out, std::int64_t value) {
  fmt::format_to(std::back_inserter(out), "{}", value);
}

void AppendNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  // fmt's default form of a double is the shortest text that reads back to the same value.
  fmt::format_to(std::back_inserter(out), "{}", value);
}

void AppendBool(std::string& out, bool value) {
  out.append(value ? "true" : "false");
}

void Writer::NewLine(std::size_t depth) {
  if (indent_ == 0) return;
  out_.push_back('\n');
  out_.append(depth * static_cast<std::size_t>(indent_), ' ');
}

void Writer::BeforeValue() {
  // Key has already counted and separated the member its value belongs to, and a top-level value
  // has no container. The exchange runs first, so the flag is cleared either way.
  if (std::exchange(after_key_, false) || counts_.empty()) return;
  if (counts_.back()++ > 0) out_.push_back(',');
  NewLine(counts_.size());
}

void Writer::BeginObject() {
  BeforeValue();
  out_.push_back('{');
  counts_.push_back(0);
}

void Writer::EndObject() {
  // With indent 2 and two open containers, members sit at 4 spaces and the closing bracket at 2.
  // The stack must not be empty here.
  if (counts_.back() > 0) NewLine(counts_.size() - 1);
  counts_.pop_back();
  out_.push_back('}');
}

void Writer::BeginArray() {
  BeforeValue();
  out_.push_back('[');
  counts_.push_back(0);
}

void Writer::EndArray() {
  EndObject();
  // Replaces the brace that EndObject has just written.
  out_.back() = ']';
}

void Writer::Key(std::string_view key) {
  BeforeValue();
  AppendString(out_, key);
  out_.append(indent_ == 0 ? ":" : ": ");
  after_key_ = true;
}

void Writer::String(std::string_view text) {
  BeforeValue();
  AppendString(out_, text);
}

void Writer::Integer(std::int64_t value) {
  BeforeValue();
  AppendInteger(out_, value);
}

void Writer::Number(double value) {
  BeforeValue();
  AppendNumber(out_, value);
}

void Writer::Bool(bool value) {
  BeforeValue();
  AppendBool(out_, value);
}

void Writer::Null() {
  BeforeValue();
  out_.append("null");
}

}  // namespace velmora::json
