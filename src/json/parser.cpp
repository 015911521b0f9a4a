#include "json/parser.h"

#include <fmt/format.h>
#include <locale.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "base/strings.h"

namespace velmora::json {
namespace {

// Bytes that stand for themselves inside a string: printable ASCII but the quote and the
// backslash. Bytes from 0x80 begin UTF-8 sequences, which are checked as a whole.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

bool IsDigit(int c) {
  return c >= '0' && c <= '9';
}

int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendUTF8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// The number of bytes of the UTF-8 sequence that `lead` begins, 0 when it begins none.
std::size_t SequenceLength(int lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// strtod in the C locale: the program's locale (a window's, say) may use a decimal comma.
double ParseDouble(const std::string& text) {
  static const locale_t kCLocale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
  return ::strtod_l(text.c_str(), nullptr, kCLocale);
}

// Where the text of a string goes: all of it, the first `limit` bytes (a key), or nowhere.
struct StringSink {
  std::string* out = nullptr;
  std::size_t limit = std::string::npos;
  bool cut = false;

  void Append(std::string_view bytes) {
    if (out == nullptr || bytes.empty()) return;
    if (out->size() + bytes.size() > limit) {
      cut = true;
      out = nullptr;
      return;
    }
    out->append(bytes);
  }
};

class Parser {
 public:
  Parser(TextSource& source, ParseHandler& handler) : source_(source), handler_(handler) {}

  Result<void> Run() {
    if (Peek() == 0xEF) {
      Advance();
      if (Get() != 0xBB || Get() != 0xBF) return Finish(Syntax("invalid byte-order mark"));
    }
    while (Value()) {
      if (!CloseContainers()) return Finish(false);
      if (depth_ == 0) {
        if (SkipSpace() != kEnd) return Finish(Syntax("expected the end of the text"));
        return Finish(true);
      }
    }
    return Finish(false);
  }

 private:
  static constexpr int kEnd = -1;

  Result<void> Finish(bool ok) {
    // A source that failed may have cut a token short; its own error says why.
    if (failure_) return Fail(*failure_);
    if (!ok) return Fail("syntax error");
    return {};
  }

  // ---- input

  std::uint64_t Offset() const { return consumed_ + pos_; }

  bool Refill() {
    if (ended_ || failure_) return false;
    consumed_ += chunk_.size();
    chunk_ = {};
    pos_ = 0;
    auto next = source_.Next();
    if (!next) {
      failure_ = next.error();
      return false;
    }
    if (next->empty()) {
      ended_ = true;
      return false;
    }
    chunk_ = *next;
    return true;
  }

  // The next byte without taking it, or kEnd at the end of the text (or of a failed source).
  int Peek() {
    if (pos_ == chunk_.size() && !Refill()) return kEnd;
    return static_cast<unsigned char>(chunk_[pos_]);
  }
  void Advance() { ++pos_; }
  int Get() {
    const int c = Peek();
    if (c != kEnd) Advance();
    return c;
  }

  // Skips white space and returns the byte after it without taking it.
  int SkipSpace() {
    for (;;) {
      while (pos_ < chunk_.size()) {
        const char c = chunk_[pos_];
        if (c == '\n') {
          ++pos_;
          ++line_;
          line_start_ = Offset();
        } else if (c == ' ' || c == '\t' || c == '\r') {
          ++pos_;
        } else {
          return static_cast<unsigned char>(c);
        }
      }
      if (!Refill()) return kEnd;
    }
  }

  // ---- failures

  // Records a syntax error at the next byte (the first error stays) and returns false.
  bool Syntax(std::string_view what) {
    if (!failure_) {
      failure_ = Error(fmt::format("syntax error at line {}, column {}: {}", line_,
                                   Offset() - line_start_ + 1, what));
    }
    return false;
  }
  bool Unexpected(std::string_view expected) {
    if (Peek() == kEnd) return Syntax("unexpected end of the text");
    return Syntax(expected);
  }
  bool Stopped() {
    if (!failure_) failure_ = Error("stopped by its reader", ErrorKind::cancelled);
    return false;
  }

  // ---- nesting: one bit per open container, set for an object

  void Push(bool object) {
    if (depth_ / 64 == open_.size()) open_.push_back(0);
    const std::uint64_t bit = std::uint64_t{1} << (depth_ % 64);
    open_[depth_ / 64] = object ? open_[depth_ / 64] | bit : open_[depth_ / 64] & ~bit;
    ++depth_;
  }
  bool InObject() const { return (open_[(depth_ - 1) / 64] >> ((depth_ - 1) % 64) & 1) != 0; }

  // ---- grammar

  // Reads one value. An object or array that is not empty is opened, and its first element
  // read, as part of it: the value is complete when this returns true and the innermost open
  // container (if any) expects a comma or its end.
  bool Value() {
    for (;;) {
      switch (SkipSpace()) {
        case '{':
          Advance();
          if (!handler_.StartObject()) return Stopped();
          if (SkipSpace() == '}') {
            Advance();
            return handler_.EndObject() || Stopped();
          }
          Push(true);
          if (!KeyAndColon()) return false;
          continue;
        case '[':
          Advance();
          if (!handler_.StartArray()) return Stopped();
          if (SkipSpace() == ']') {
            Advance();
            return handler_.EndArray() || Stopped();
          }
          Push(false);
          continue;
        case '"':
          Advance();
          return StringValue();
        case 't':
          return Literal("true") && (handler_.Boolean(true) || Stopped());
        case 'f':
          return Literal("false") && (handler_.Boolean(false) || Stopped());
        case 'n':
          return Literal("null") && (handler_.Null() || Stopped());
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
          return Number();
        default:
          return Unexpected("expected a value");
      }
    }
  }

  // After a value: ends the containers that end here. Returns true when another value is due
  // (after a comma, and a key in an object) or the outermost value is complete.
  bool CloseContainers() {
    while (depth_ > 0) {
      const int c = SkipSpace();
      const bool object = InObject();
      if (c == ',') {
        Advance();
        return !object || KeyAndColon();
      }
      if (c != (object ? '}' : ']'))
        return Unexpected(object ? "expected ',' or '}'" : "expected ',' or ']'");
      Advance();
      --depth_;
      if (!(object ? handler_.EndObject() : handler_.EndArray())) return Stopped();
    }
    return true;
  }

  bool KeyAndColon() {
    if (SkipSpace() != '"') return Unexpected("expected a key in double quotes");
    Advance();
    const std::size_t start = pos_;
    ScanPlain();
    std::optional<std::string_view> key;
    if (pos_ < chunk_.size() && chunk_[pos_] == '"') {
      // The common case: the whole key in this piece, without escapes; nothing is copied.
      key = chunk_.substr(start, pos_ - start);
      Advance();
      if (key->size() > kMaxKeyLength) key.reset();
    } else {
      key_.clear();
      StringSink sink{&key_, kMaxKeyLength};
      sink.Append(chunk_.substr(start, pos_ - start));
      if (!ReadString(sink)) return false;
      if (!sink.cut) key = key_;
    }
    if (!handler_.Key(key)) return Stopped();
    if (SkipSpace() != ':') return Unexpected("expected ':' after a key");
    Advance();
    return true;
  }

  bool StringValue() {
    StringSink sink{handler_.StringTarget()};
    if (sink.out != nullptr) sink.out->clear();
    return ReadString(sink) && (handler_.StringEnd() || Stopped());
  }

  // Moves over bytes that stand for themselves, and well-formed UTF-8 sequences, in this piece.
  void ScanPlain() {
    for (;;) {
      SkipPlainWords();
      if (pos_ == chunk_.size()) return;
      const auto c = static_cast<unsigned char>(chunk_[pos_]);
      if (kPlain[c]) {
        ++pos_;
      } else if (c >= 0x80) {
        const std::size_t length = UTF8SequenceLength(chunk_.substr(pos_));
        if (length == 0) return;  // malformed, or cut by the end of the piece
        pos_ += length;
      } else {
        return;
      }
    }
  }

  // Moves over eight bytes at a time while none of them is special: paths and hashes are mostly
  // plain ASCII, and this is where a large manifest spends its time.
  void SkipPlainWords() {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHigh = 0x8080808080808080;
    const auto has_zero = [](std::uint64_t w) { return (w - kOnes) & ~w & kHigh; };
    while (chunk_.size() - pos_ >= 8) {
      std::uint64_t w = 0;
      std::memcpy(&w, chunk_.data() + pos_, 8);
      const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
      if ((below_space | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\')) |
           (w & kHigh)) != 0) {
        return;
      }
      pos_ += 8;
    }
  }

  // The rest of a string after its opening quote (or after what the caller took of it).
  bool ReadString(StringSink& sink) {
    for (;;) {
      const std::size_t start = pos_;
      ScanPlain();
      sink.Append(chunk_.substr(start, pos_ - start));
      const int c = Peek();
      if (c == '"') {
        Advance();
        return true;
      }
      if (c == '\\') {
        Advance();
        if (!Escape(sink)) return false;
      } else if (c == kEnd) {
        return Syntax("unexpected end of the text in a string");
      } else if (c < 0x20) {
        return Syntax("control character in a string");
      } else if (kPlain[c]) {
        continue;  // a new piece that begins with plain text
      } else if (!SplitSequence(sink)) {
        return false;
      }
    }
  }

  // A UTF-8 sequence that the end of a piece cut, or a malformed one.
  bool SplitSequence(StringSink& sink) {
    std::array<char, 4> bytes{};
    const int lead = Peek();
    const std::size_t length = SequenceLength(lead);
    if (length == 0) return Syntax("invalid UTF-8 in a string");
    for (std::size_t i = 0; i < length; ++i) {
      const int c = Peek();
      // Only continuation bytes belong to the sequence; anything else is left for the error.
      if (c == kEnd || (i > 0 && (c & 0xC0) != 0x80)) break;
      bytes[i] = static_cast<char>(c);
      Advance();
      if (i + 1 == length) {
        const std::string_view sequence(bytes.data(), length);
        if (UTF8SequenceLength(sequence) != length) break;
        sink.Append(sequence);
        return true;
      }
    }
    return Syntax("invalid UTF-8 in a string");
  }

  bool Escape(StringSink& sink) {
    char plain = 0;
    switch (Get()) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        return UnicodeEscape(sink);
      default:
        return Syntax("invalid escape in a string");
    }
    sink.Append(std::string_view(&plain, 1));
    return true;
  }

  // \uXXXX, and the second half of a surrogate pair.
  bool UnicodeEscape(StringSink& sink) {
    std::uint32_t code_point = 0;
    if (!Hex4(code_point)) return false;
    if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
      return Syntax("\\u escape of a low surrogate without a high one");
    }
    if (code_point >= 0xD800 && code_point <= 0xDBFF) {
      std::uint32_t low = 0;
      if (Get() != '\\' || Get() != 'u') {
        return Syntax("\\u escape of a high surrogate without a low one");
      }
      if (!Hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) {
        return Syntax("\\u escape of a high surrogate without a low one");
      }
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
    }
    std::string encoded;
    AppendUTF8(encoded, code_point);
    sink.Append(encoded);
    return true;
  }

  bool Hex4(std::uint32_t& value) {
    for (int i = 0; i < 4; ++i) {
      const int digit = HexValue(Get());
      if (digit < 0) return Syntax("\\u escape without four hexadecimal digits");
      value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  bool Literal(std::string_view word) {
    for (const char expected : word) {
      if (Peek() != static_cast<unsigned char>(expected)) return Unexpected("invalid literal");
      Advance();
    }
    return true;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool Number() {
    number_.clear();
    std::size_t start = pos_;
    // The token is read from the piece where it lies; only one that a piece boundary cuts is
    // gathered in number_.
    const auto peek = [&] {
      if (pos_ == chunk_.size()) {
        number_.append(chunk_.substr(start));
        const bool more = Refill();
        start = pos_;
        if (!more) return kEnd;
      }
      return static_cast<int>(static_cast<unsigned char>(chunk_[pos_]));
    };
    const auto digits = [&] {
      if (!IsDigit(peek())) return false;
      while (IsDigit(peek())) Advance();
      return true;
    };
    bool integer = true;
    if (peek() == '-') Advance();
    if (peek() == '0') {
      Advance();
    } else if (!digits()) {
      return Unexpected("invalid number");
    }
    if (peek() == '.') {
      Advance();
      integer = false;
      if (!digits()) return Unexpected("invalid number");
    }
    if (const int c = peek(); c == 'e' || c == 'E') {
      Advance();
      integer = false;
      if (const int sign = peek(); sign == '+' || sign == '-') Advance();
      if (!digits()) return Unexpected("invalid number");
    }
    if (failure_) return false;
    std::string_view text = chunk_.substr(start, pos_ - start);
    if (!number_.empty()) {
      number_.append(text);
      text = number_;
    }
    if (integer) {
      const char* first = text.data();
      const char* last = text.data() + text.size();
      if (text.front() == '-') {
        std::int64_t value = 0;
        if (const auto r = std::from_chars(first, last, value); r.ec == std::errc{}) {
          return handler_.Integer(value) || Stopped();
        }
      } else {
        std::uint64_t value = 0;
        if (const auto r = std::from_chars(first, last, value); r.ec == std::errc{}) {
          if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return handler_.Integer(static_cast<std::int64_t>(value)) || Stopped();
          }
          return handler_.Unsigned(value) || Stopped();
        }
      }
      // Beyond 64 bits: a floating-point number, as for any reader that has no big integers.
    }
    const double value = ParseDouble(std::string(text));
    if (!std::isfinite(value)) return Syntax("number out of the range of a double");
    return handler_.Float(value) || Stopped();
  }

  TextSource& source_;
  ParseHandler& handler_;
  std::string_view chunk_;
  std::size_t pos_ = 0;
  std::uint64_t consumed_ = 0;  // bytes of the text before chunk_
  std::uint64_t line_ = 1;
  std::uint64_t line_start_ = 0;  // offset of the current line's first byte
  bool ended_ = false;
  std::optional<Error> failure_;
  std::vector<std::uint64_t> open_;
  std::size_t depth_ = 0;
  std::string key_;     // a key that a piece boundary or an escape kept from being read in place
  std::string number_;  // the same for a number
};

}  // namespace

Result<void> Parse(TextSource& text, ParseHandler& handler) {
  return Parser(text, handler).Run();
}

}  // namespace velmora::json
