// The parser against an independent one (nlohmann's): the same texts accepted, the same events
// in the same order, whatever pieces the text arrives in.
#include "json/parser.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "base/strings.h"

namespace velmora::json {
namespace {

// Events as text, so that two parsers' sequences compare at a glance.
std::string IntegerEvent(std::int64_t value) {
  return fmt::format("i:{}", value);
}
std::string FloatEvent(double value) {
  // With "{}" fmt writes the shortest text that reads back as the same double, so equal events
  // mean equal values, and -0.0 stays distinct from 0.0.
  return fmt::format("f:{}", value);
}
std::string KeyEvent(std::string_view key) {
  // The reference hands over keys of any length while the parser replaces a long one by nothing,
  // so both must end in the same marker. The limit counts decoded bytes: 256 are kept, 257 are
  // not.
  return key.size() > kMaxKeyLength ? "k:<long>" : fmt::format("k:{}", key);
}

class Recorder final : public ParseHandler {
 public:
  std::vector<std::string> events;

  bool Null() override { return Add("null"); }
  bool Boolean(bool value) override { return Add(value ? "true" : "false"); }
  bool Integer(std::int64_t value) override { return Add(IntegerEvent(value)); }
  bool Unsigned(std::uint64_t value) override { return Add(fmt::format("u:{}", value)); }
  bool Float(double value) override { return Add(FloatEvent(value)); }
  // One buffer serves all string values: the parser empties it before each, and StringEnd copies
  // it into an event before the next begins.
  std::string* StringTarget() override { return &string_; }
  bool StringEnd() override { return Add("s:" + string_); }
  bool Key(std::optional<std::string_view> key) override {
    // A key is only valid during the call, so its text is copied into the event here.
    return Add(key ? KeyEvent(*key) : "k:<long>");
  }
  bool StartObject() override { return Add("{"); }
  bool EndObject() override { return Add("}"); }
  bool StartArray() override { return Add("["); }
  bool EndArray() override { return Add("]"); }

 private:
  bool Add(std::string event) {
    events.push_back(std::move(event));
    return true;
  }
  std::string string_;
};

class Reference final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<std::string> events;

  bool null() override { return Add("null"); }
  bool boolean(bool value) override { return Add(value ? "true" : "false"); }
  bool number_integer(std::int64_t value) override { return Add(IntegerEvent(value)); }
  bool number_unsigned(std::uint64_t value) override {
    // The independent parser reports integers without a minus sign as unsigned, whereas Parse uses
    // Integer up to the int64 maximum. Here 7 becomes "i:7" and 9223372036854775808 stays
    // "u:9223372036854775808".
    if (value <= INT64_MAX) return Add(IntegerEvent(static_cast<std::int64_t>(value)));
    return Add(fmt::format("u:{}", value));
  }
  bool number_float(double value, const std::string&) override { return Add(FloatEvent(value)); }
  bool string(std::string& value) override { return Add("s:" + value); }
  // JSON text has no binary values; the override exists because the base class demands it.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return Add("{"); }
  bool key(std::string& key) override { return Add(KeyEvent(key)); }
  bool end_object() override { return Add("}"); }
  bool start_array(std::size_t) override { return Add("["); }
  bool end_array() override { return Add("]"); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    // Returning false makes sax_parse return false, which is how a refused text shows in the
    // comparison.
    return false;
  }

 private:
  bool Add(std::string event) {
    events.push_back(std::move(event));
    return true;
  }
};

// Serves a text in pieces of `piece` bytes.
class Pieces final : public TextSource {
 public:
  // A piece size of 0 would make the first piece empty, which means the end of the text; npos
  // serves everything at once. The text is only viewed, so it must outlive the source.
  Pieces(std::string_view text, std::size_t piece) : text_(text), piece_(piece) {}
  Result<std::string_view> Next() override {
    // substr stops at the end of the text: "abcde" in twos gives "ab", "cd", "e" and then an empty
    // piece, the sign that the text is over.
    const std::string_view next = text_.substr(0, piece_);
    text_.remove_prefix(next.size());
    return next;
  }

 private:
  std::string_view text_;
  std::size_t piece_;
};

// Parses `text` in pieces of each size given and compares with the reference.
void ExpectSameAsReference(const std::string& text, std::initializer_list<std::size_t> pieces = {
                                                        std::string::npos, 1, 2, 7}) {
  // The reference reads the text once, in one go, and its verdict and events hold for each piece
  // size. Pieces of 1 put a boundary inside every longer token, escape and UTF-8 sequence.
  Reference reference;
  const bool accepted = nlohmann::json::sax_parse(text, &reference);
  for (const std::size_t piece : pieces) {
    Recorder recorder;
    Pieces source(text, piece);
    const auto parsed = Parse(source, recorder);
    // A failed ASSERT leaves only this function, so a caller that wants to stop as well has to
    // check for it.
    ASSERT_EQ(parsed.has_value(), accepted) << "text " << Quote(text) << " in pieces of " << piece
                                            << (parsed ? "" : ": " + parsed.error().Text());
    // For a refused text just the verdict counts; how many events each parser reported before
    // giving up may differ.
    if (accepted) {
      ASSERT_EQ(recorder.events, reference.events) << Quote(text);
    }
  }
}

TEST(JSONParserTest, AgreesWithAnIndependentParserOnTrickyTexts) {
  // Ordinary literals with \x put raw bytes into the text, while R"(...)" leaves backslashes for
  // the parser to decode. Neighbouring cases often lie on either side of a limit: 2.5e-400
  // underflows and is accepted, 1e999 overflows and is refused; 18446744073709551615 still fits 64
  // bits, one more makes it a floating-point number.
  const std::string cases[] = {
      // Values and white space.
      "{}",
      "[]",
      " \t\r\n{ } ",
      "null",
      "true",
      "false",
      "\"\"",
      "0",
      "-0",
      "[[],[[]],{}]",
      R"({"a":{"b":[1,{"c":null}]},"d":[true,false]})",
      // Numbers at every edge.
      "[9223372036854775807,-9223372036854775808,9223372036854775808,18446744073709551615]",
      "[18446744073709551616,-9223372036854775809,123456789012345678901234567890]",
      "[1.5,-0.0,1e3,1E+3,1e-3,2.5e-400,1.7976931348623157e308,0.1e1,1e0000000000000000002]",
      "[01]",
      "[-]",
      "[1.]",
      "[.5]",
      "[1e]",
      "[1e+]",
      "[+1]",
      "[1.e5]",
      "[0x10]",
      "[1e999]",
      "[-1e999]",
      "[Infinity]",
      "[NaN]",
      "[1 2]",
      "[1,]",
      "[,1]",
      // Strings: escapes, surrogates, UTF-8.
      R"(["\"\\\/\b\f\n\r\t","\u0041\u00e9\u20ac","\ud83d\ude00","\u0000"])",
      R"(["\ud83d"])",
      R"(["\ude00"])",
      R"(["\ud83d\u0041"])",
      R"(["\ud83dx"])",
      R"(["\u12"])",
      R"(["\u12g4"])",
      R"(["\x"])",
      R"(["\'"])",
      "[\"a\tb\"]",
      "[\"a\nb\"]",
      "[\"\x7f\"]",
      "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\"]",
      "[\"\xC0\xAF\"]",
      "[\"\xC3\"]",
      "[\"\xE0\x80\x80\"]",
      "[\"\xED\xA0\x80\"]",
      "[\"\xF4\x90\x80\x80\"]",
      "[\"\xF5\x80\x80\x80\"]",
      "[\"\xFF\"]",
      "[\"\x80\"]",
      "[\"\xE2\x82\"]",
      "[\"a",
      "[\"a\\",
      // Keys.
      R"({"a":1,"a":2,"A":3})",
      R"({"\u0061":1})",
      R"({"":1})",
      R"({1:2})",
      R"({"a" 1})",
      R"({"a":})",
      R"({"a":1,})",
      R"({"a":1 "b":2})",
      "{'a':1}",
      R"({"a":1]})",
      R"([1})",
      "{\"" + std::string(kMaxKeyLength, 'k') + "\":1,\"" + std::string(kMaxKeyLength + 1, 'k') +
          "\":2}",
      // Literals and what may follow the value.
      "[tru]",
      "[truex]",
      "[nul]",
      "[True]",
      "{} {}",
      "{}x",
      "{}]",
      "[]  \n ",
      "",
      " ",
      "{",
      "\xEF\xBB\xBF{}",
      "\xEF\xBB{}",
      "\xEF\xBB\xBF",
      "{\"a\":\"\xEF\xBB\xBF\"}",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(Quote(text));
    ExpectSameAsReference(text);
  }
  // Every byte that ends a plain run, at every place in the runs that are read eight at a time,
  // and pieces that end anywhere in them.
  for (const std::string_view special :
       {"\"", "\\n", "\x01", "\x1f", "\x7f", "\x80", "\xC3\xA9", "\xFF", " "}) {
    // Seventeen plain bytes are two words of eight and one left over, so the special bytes fall on
    // each place in a word, between words, and, at 17, just before the closing quote.
    for (std::size_t at = 0; at <= 17; ++at) {
      std::string text = "[\"" + std::string(17, 'p') + "\"]";
      // The 2 skips the opening bracket and quote: with at = 8 the insertion comes right after the
      // first word of plain bytes.
      text.insert(2 + at, special);
      SCOPED_TRACE(Quote(text));
      // A piece of 10 holds the bracket, the quote and exactly one word; a piece of 8 leaves only
      // six bytes after the quote, too few for a word, so those go byte by byte.
      ExpectSameAsReference(text, {std::string::npos, 3, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 19});
    }
  }
}

// Random texts near the grammar: valid documents, then the same with a few bytes changed.
class TextMaker {
 public:
  // The same seed repeats the same texts with the same standard library; the distribution in Pick
  // may draw differently in another one.
  explicit TextMaker(std::uint32_t seed) : random_(seed) {}

  std::string Document() {
    std::string out;
    Value(out, 0);
    return out;
  }

  // Works on its own copy, so the caller can still use the valid document. The result may happen
  // to be valid JSON still, which is why the reference decides and not this class.
  std::string Mutated(std::string text) {
    // A raw NUL is left out on purpose, since the independent parser would take it for the end of
    // the text and the two verdicts could differ.
    static constexpr std::string_view kBytes =
        "\"\\{}[],:-+.0159eEu dD8x\x01\x7f\x80\xbf\xc3\xed\xef\xf4\xff";
    const int edits = Pick(3) + 1;
    // Makes one to three edits. The check for an empty text matters because an erase or a cut at 0
    // can leave nothing, and Pick needs at least one choice.
    for (int i = 0; i < edits && !text.empty(); ++i) {
      const std::size_t at = Pick(text.size());
      const char byte = kBytes[Pick(kBytes.size())];
      switch (Pick(4)) {
        case 0:
          text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte);
          break;
        case 1:
          text.erase(at, 1);
          break;
        case 2:
          text[at] = byte;
          break;
        default:
          // Keeps the first `at` bytes, so at least one byte is lost.
          text.resize(at);
      }
    }
    return text;
  }

 private:
  std::size_t Pick(std::size_t n) {
    // Both bounds are inclusive, hence n - 1. n must not be 0: the subtraction would wrap to the
    // largest size_t and yield an index far outside.
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }

  void Space(std::string& out) {
    // The empty entry stands twice so that two draws in five add no white space.
    static constexpr std::string_view kSpace[] = {"", "", " ", "\n", "\t\r\n "};
    out += kSpace[Pick(5)];
  }

  void String(std::string& out) {
    // Each part is a complete escape or UTF-8 sequence, so joining them in any order gives a valid
    // string. Four parts of at most 16 bytes stay far below kMaxKeyLength; long keys are left to
    // the fixed cases.
    static constexpr std::string_view kParts[] = {"a",
                                                  "path/to/file.txt",
                                                  "\\\"",
                                                  "\\\\",
                                                  "\\n",
                                                  "\\u00e9",
                                                  "\\ud83d\\ude00",
                                                  "\\u0000",
                                                  "\xC3\xA9",
                                                  "\xE2\x82\xAC",
                                                  "\xF0\x9F\x98\x80",
                                                  "<&>",
                                                  "\\/"};
    out += '"';
    for (std::size_t n = Pick(5); n > 0; --n) out += kParts[Pick(std::size(kParts))];
    out += '"';
  }

  void Number(std::string& out) {
    // Several values sit on or just past the int64 and uint64 limits. 1700000000123456789 fits
    // int64 but has no exact double, so a detour through floating point would change its event.
    static constexpr std::string_view kNumbers[] = {"0",
                                                    "-0",
                                                    "7",
                                                    "-12",
                                                    "9223372036854775807",
                                                    "9223372036854775808",
                                                    "-9223372036854775808",
                                                    "-9223372036854775809",
                                                    "18446744073709551616",
                                                    "1.25",
                                                    "-0.5e-3",
                                                    "6.02E23",
                                                    "1e308",
                                                    "4.9e-324",
                                                    "1700000000123456789"};
    out += kNumbers[Pick(std::size(kNumbers))];
  }

  void Value(std::string& out, int depth) {
    Space(out);
    // Beyond depth 4 only the first three cases, none of them a container, can be drawn. That ends
    // the recursion and limits nesting to five levels.
    switch (depth > 4 ? Pick(3) : Pick(5)) {
      case 0:
        String(out);
        break;
      case 1:
        Number(out);
        break;
      case 2:
        out += std::array<std::string_view, 3>{"true", "false", "null"}[Pick(3)];
        break;
      case 3:
        out += '[';
        for (std::size_t n = Pick(4); n > 0; --n) {
          Value(out, depth + 1);
          // n counts down, so the last element, at n = 1, gets no comma. When Pick gives 0 the
          // array is empty, perhaps with white space inside.
          if (n > 1) out += ',';
        }
        Space(out);
        out += ']';
        break;
      default:
        out += '{';
        for (std::size_t n = Pick(4); n > 0; --n) {
          Space(out);
          // Keys come from the same small set of parts as values, so empty, escaped and repeated
          // keys occur too.
          String(out);
          Space(out);
          out += ':';
          Value(out, depth + 1);
          if (n > 1) out += ',';
        }
        Space(out);
        out += '}';
    }
    Space(out);
  }

  // All draws share this one generator, so adding or removing a single draw changes every text
  // after it.
  std::mt19937 random_;
};

TEST(JSONParserTest, AgreesWithAnIndependentParserOnGeneratedTexts) {
  TextMaker maker(20240611);
  for (int i = 0; i < 1500; ++i) {
    const std::string document = maker.Document();
    // Without this wrapper the loop would run on after a mismatch, as the helper's ASSERT ends
    // only the helper.
    ASSERT_NO_FATAL_FAILURE(ExpectSameAsReference(document));
    ASSERT_NO_FATAL_FAILURE(ExpectSameAsReference(maker.Mutated(document)));
  }
}

// A NUL byte is a character like any other outside a string, and so not JSON; the independent
// parser takes it for the end of the text.
TEST(JSONParserTest, ANulByteDoesNotEndTheText) {
  // The lengths are given explicitly because a string_view made from a bare literal would stop at
  // the NUL. The three texts put it after a complete value, in place of the value, and where an
  // element is due.
  for (const std::string_view text :
       {std::string_view("{}\0{", 4), std::string_view("\0", 1), std::string_view("[1,\0]", 5)}) {
    Recorder recorder;
    WholeText source(text);
    EXPECT_FALSE(Parse(source, recorder)) << text.size();
  }
}

TEST(JSONParserTest, ErrorsGiveLineAndColumn) {
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"{\n  \"a\": tru\n}", "syntax error at line 2, column 11: invalid literal"},
      {"[1,\n2,\n", "syntax error at line 3, column 1: unexpected end of the text"},
      {"{\"a\" 1}", "syntax error at line 1, column 6: expected ':' after a key"},
      {"[\"a\x01\"]", "syntax error at line 1, column 4: control character in a string"},
      {"[1e999]", "syntax error at line 1, column 7: number out of the range of a double"},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    WholeText source(c.text);
    const auto parsed = Parse(source, recorder);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().Text(), c.error);
  }
}

// A source that gives up after its text: its error must come back as it is, so that a stream cut
// mid-frame still reads as one.
class FailingSource final : public TextSource {
 public:
  explicit FailingSource(std::string_view text) : text_(text) {}
  Result<std::string_view> Next() override {
    // The text is served once, and the next call fails instead of returning the empty piece that
    // would mean a proper end. An empty text fails at the first call.
    if (!text_.empty()) return std::exchange(text_, {});
    return Fail(Error("cut", ErrorKind::unexpected_end));
  }

 private:
  std::string_view text_;
};

TEST(JSONParserTest, TheSourcesErrorWinsWhereverItCutsTheText) {
  // The cuts fall between tokens and inside a key, number, literal, escape and UTF-8 sequence.
  // After "12" the number looks complete, yet the parser checks for a failed source before it
  // reports the value.
  for (const std::string_view text :
       {"", "{", "{\"ke", "{\"key\"", "{\"key\":", "{\"key\":12", "{\"key\":\"va", "[tr",
        "[\"\\u00", "[\"\xC3", "[1e", "{\"a\":[]"}) {
    Recorder recorder;
    FailingSource source(text);
    const auto parsed = Parse(source, recorder);
    ASSERT_FALSE(parsed) << text;
    // Checking the kind tells the source's error from the parser's own complaint about an
    // unexpected end, which would hide the cause.
    EXPECT_TRUE(parsed.error().Is(ErrorKind::unexpected_end))
        << text << ": " << parsed.error().Text();
  }
}

TEST(JSONParserTest, AHandlerCanStopTheParse) {
  class StopAtKey final : public ParseHandler {
   public:
    bool Null() override { return true; }
    bool Boolean(bool) override { return true; }
    bool Integer(std::int64_t) override { return true; }
    bool Unsigned(std::uint64_t) override { return true; }
    bool Float(double) override { return true; }
    // Null does not stop the parse; it only says that the string's text is to be checked and not
    // kept.
    std::string* StringTarget() override { return nullptr; }
    bool StringEnd() override { return true; }
    // The only method that returns false, so a cancelled parse can come from nowhere else.
    bool Key(std::optional<std::string_view>) override { return false; }
    bool StartObject() override { return true; }
    bool EndObject() override { return true; }
    bool StartArray() override { return true; }
    bool EndArray() override { return true; }
  } handler;
  // The array, the 1 and the inner object are reported first; the refusal at "a" then has to end
  // the parse with two containers still open.
  WholeText source(R"([1, {"a": 2}])");
  const auto parsed = Parse(source, handler);
  ASSERT_FALSE(parsed);
  EXPECT_TRUE(parsed.error().Is(ErrorKind::cancelled));
}

}  // namespace
}  // namespace velmora::json
