// The reading rules and the record descriptions, on records made for the test: a list of
// records, a nested record, and defaults that are not empty.
#include "json/reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "json/schema.h"
#include "support/process_stats.h"

// g++ 12 at -O3 takes the default-constructed strings inside the test's record tables for
// uninitialised (a known false positive of its inliner with aggregates holding std::string).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace velmora::json {
namespace {

// Every member has an initialiser so that designated initialisers may name only some.
struct Item {
  std::string name{};
  std::int64_t size = 0;
  // IsEmpty() in the schema compares a member with Value{}, so the fields main, items and kept
  // need this operator to compile, not only the expectations below.
  bool operator==(const Item&) const = default;
};

// The defaults of title, count, ratio and flag differ from the empty value of their type, so a
// null that wrote "" or 0 instead of the default would show up in a comparison.
struct Outer {
  std::string title = "untitled";
  std::int64_t count = 7;
  double ratio = 0.5;
  bool flag = true;
  std::vector<std::string> tags{};
  std::vector<Item> items{};
  Item main{};
  std::vector<Item> kept{};  // null elements dropped
  std::string note{};        // omitted when empty
  bool operator==(const Outer&) const = default;
};

}  // namespace

// A specialisation cannot be declared inside the unnamed namespace, because the primary template
// belongs to velmora::json; that is why the namespace closes above and opens again below.
template <>
struct Schema<Item> {
  static constexpr std::array kFields{Field<&Item::name>("name"), Field<&Item::size>("size")};
};

// Schema<Item> has to be declared before this one: binding items, main and kept refers to
// kRecordType<Item>, which reads that table.
template <>
struct Schema<Outer> {
  // The position in this table is both the order of writing and the field's bit in the reader's
  // mask of chosen fields: title is bit 0, note is bit 8.
  static constexpr std::array kFields{
      Field<&Outer::title>("title"),
      Field<&Outer::count>("count"),
      Field<&Outer::ratio>("ratio"),
      Field<&Outer::flag>("flag"),
      Field<&Outer::tags>("tags"),
      Field<&Outer::items>("items"),
      Field<&Outer::main>("main"),
      Field<&Outer::kept>("kept", {.when_empty = WhenEmpty::null, .drop_null_elements = true}),
      Field<&Outer::note>("note", kOmitEmpty),
  };
};

namespace {

// Starts from a record at its defaults, so whatever the text does not set can be compared with a
// plain Outer{}.
Result<Outer> DecodeOuter(std::string_view text, const ReadRules& rules = {}) {
  Outer out;
  if (auto ok = Decode(text, out, rules); !ok) return Fail(ok.error());
  return out;
}

// Each field differs from its default, so a field lost on the way out or back makes the round trip
// fail. The ratio 1.25 is exact in binary, which lets the doubles be compared with ==.
const Outer kFull{.title = "T <&>",
                  .count = -3,
                  .ratio = 1.25,
                  .flag = false,
                  .tags = {"a", ""},
                  .items = {{"x", 1}, {"y\xC3\xA9", 2}},
                  .main = {"m", 9},
                  .kept = {{"k", 4}},
                  .note = "n"};

TEST(JSONSchemaTest, WritesCompactlyInDeclarationOrderAndReadsBack) {
  const std::string text = Encode(kFull);
  EXPECT_EQ(text, R"({"title":"T \u003c\u0026\u003e","count":-3,"ratio":1.25,"flag":false,)"
                  R"("tags":["a",""],"items":[{"name":"x","size":1},{"name":"y)"
                  "\xC3\xA9"
                  R"(","size":2}],"main":{"name":"m","size":9},"kept":[{"name":"k","size":4}],)"
                  R"("note":"n"})");
  auto back = DecodeOuter(text);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, kFull);
}

// Three outcomes for an empty list or string: tags and items keep the option WhenEmpty::write and
// print [], kept prints null, and note disappears together with its key.
TEST(JSONSchemaTest, EmptyFieldsAreOmittedOrNullAsDescribed) {
  EXPECT_EQ(Encode(Outer{}),
            R"({"title":"untitled","count":7,"ratio":0.5,"flag":true,"tags":[],"items":[],)"
            R"("main":{"name":"","size":0},"kept":null})");
}

// An empty list stays [] on one line, and omitting note must leave no comma after kept.
// Indentation is two spaces per level, so the members of the record inside items start at column
// six.
TEST(JSONSchemaTest, IndentedFormPutsEachMemberOnItsOwnLine) {
  Outer record{.tags = {}, .items = {{"x", 1}}};
  EXPECT_EQ(EncodeIndented(record, 2), R"({
  "title": "untitled",
  "count": 7,
  "ratio": 0.5,
  "flag": true,
  "tags": [],
  "items": [
    {
      "name": "x",
      "size": 1
    }
  ],
  "main": {
    "name": "",
    "size": 0
  },
  "kept": null
})");
}

// An expected record names only the fields that should change; comparing whole records also
// catches a key that touched some other field.
TEST(JSONReaderTest, KeyRulesAndDefaults) {
  struct Case {
    const char* name;
    std::string_view text;
    KeyPrecedence keys;
    Outer expected;
  };
  // In the look-up case with "Title" and then "TITLE":5, the first key sets bit 0 of the mask; the
  // second is a folded match on a set bit, so its value is skipped and the number raises no type
  // error. With "TITLE" before "title" the exact key is never skipped, so "b" overwrites "a".
  const Case cases[] = {
      {"empty object keeps defaults", "{}", KeyPrecedence::last_assignment, Outer{}},
      {"top-level null keeps defaults", " null ", KeyPrecedence::last_assignment, Outer{}},
      {"null gives the default back, not an empty value",
       R"({"count":1,"count":null,"title":null,"tags":null,"main":null})",
       KeyPrecedence::last_assignment, Outer{}},
      {"keys without regard to case; unknown keys skipped with what they hold",
       R"({"TITLE":"t","Items":[{"NAME":"a","x":{"y":[1]}}],"other":{"count":5},"x":[[{}]]})",
       KeyPrecedence::last_assignment, Outer{.title = "t", .items = {{"a", 0}}}},
      {"null list elements: empty records, or dropped where described",
       R"({"items":[null,{"size":1}],"kept":[null,{"size":2},null],"tags":[null,"b"]})",
       KeyPrecedence::last_assignment,
       Outer{.tags = {"", "b"}, .items = {{}, {"", 1}}, .kept = {{"", 2}}}},
      {"an integer fills a number field", R"({"ratio":2})", KeyPrecedence::last_assignment,
       Outer{.ratio = 2}},
      {"assignment: a later key wins, folded or not", R"({"title":"a","Title":"b"})",
       KeyPrecedence::last_assignment, Outer{.title = "b"}},
      {"look-up: the exact key wins wherever it stands", R"({"title":"a","TITLE":"b"})",
       KeyPrecedence::exact_then_first_folded, Outer{.title = "a"}},
      {"look-up: the exact key wins over an earlier folded one", R"({"TITLE":"a","title":"b"})",
       KeyPrecedence::exact_then_first_folded, Outer{.title = "b"}},
      {"look-up: the first folded key wins; the others are not even read",
       R"({"Title":"a","TITLE":5,"Items":[],"ITEMS":{}})", KeyPrecedence::exact_then_first_folded,
       Outer{.title = "a"}},
      {"look-up applies inside nested records too", R"({"main":{"Name":"a","NAME":"b","size":1}})",
       KeyPrecedence::exact_then_first_folded, Outer{.main = {"a", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = DecodeOuter(c.text, {.keys = c.keys});
    // Ends the whole test at the first case that fails to decode, because *r below needs a value.
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(*r, c.expected);
  }
}

// Paths use the key from the field table, not the spelling in the text, so "Count" is reported as
// count. Indices count dropped nulls too: the bad record in kept is [1] although it is the first
// one stored.
TEST(JSONReaderTest, ErrorsNameThePathOfTheValue) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // 9223372036854775808 is 2^63, too big for int64 but within uint64, so it reaches Unsigned() and
  // is out of range. -9223372036854775809 fits neither type and arrives as a Float(), hence the
  // wording about the type instead.
  const Case cases[] = {
      {"[]", "record: expected an object, got array"},
      {"\"x\"", "record: expected an object, got string"},
      {"true", "record: expected an object, got boolean"},
      {"7", "record: expected an object, got number"},
      {"1.5", "record: expected an object, got number"},
      {"1e3", "record: expected an object, got number"},
      {"18446744073709551615", "record: expected an object, got number"},
      {"18446744073709551616", "record: expected an object, got number"},
      {R"({"Count":"1"})", "count: expected an integer, got string"},
      {R"({"count":1.0})", "count: expected an integer, got number"},
      {R"({"count":1e3})", "count: expected an integer, got number"},
      {R"({"count":9223372036854775808})", "count: number out of range"},
      {R"({"count":-9223372036854775809})", "count: expected an integer, got number"},
      {R"({"ratio":"1"})", "ratio: expected a number, got string"},
      {R"({"flag":1})", "flag: expected a boolean, got number"},
      {R"({"title":[]})", "title: expected a string, got array"},
      {R"({"tags":{}})", "tags: expected an array, got object"},
      {R"({"tags":["a",1]})", "tags[1]: expected a string, got number"},
      {R"({"items":[{},"x"]})", "items[1]: expected an object, got string"},
      {R"({"kept":[null,{"Size":"2"}]})", "kept[1].size: expected an integer, got string"},
      {R"({"main":{"name":{}}})", "main.name: expected a string, got object"},
      {R"({"main":[]})", "main: expected an object, got array"},
  };
  for (const Case& c : cases) {
    // The name appears only in errors about the top level; errors inside the object start with the
    // field's path.
    auto r = DecodeOuter(c.text, {.name = "record"});
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().Text(), c.error) << c.text;
  }
}

// After the first object of "{} {}" the decoder's stack is empty again, and it would accept
// another object as the top level, so refusing the second one falls to the parser.
TEST(JSONReaderTest, RefusesTextThatIsNotJSON) {
  const std::string_view cases[] = {
      "",
      " ",
      "{",
      R"({"items":[})",
      R"({} {})",
      R"({}x)",
      R"({"a":1,})",
      "{'a':1}",
      "{\"title\":\"a\xFF\"}",  // invalid UTF-8 is not JSON text
  };
  for (const auto text : cases) EXPECT_FALSE(DecodeOuter(text)) << text;
}

// The text may be a configuration file with a password in it, and the error ends up in a log.
TEST(JSONReaderTest, ParseErrorsSayWhereAndWhatButNeverQuoteTheText) {
  // The word stands where different errors arise: as a bare token, in an unterminated string,
  // before a control character, after a finished value or document, and glued to a number. The
  // last case checks the digits of a number too large for a double.
  const std::string_view cases[] = {
      R"({"title": hunter2})",       R"({"title": "hunter2)",    "{\"title\": \"hunter2\x01\"}",
      R"({"title": "a" "hunter2"})", R"({"title": "a"}hunter2)", R"({"count": 1hunter2})",
      R"({"ratio": 7e99999})",
  };
  for (const auto text : cases) {
    auto r = DecodeOuter(text);
    ASSERT_FALSE(r) << text;
    const std::string& error = r.error().Text();
    EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
    EXPECT_EQ(error.find("99999"), std::string::npos) << error;
    // Either wording of the position will do; the texts have no line breaks, so the line is 1.
    EXPECT_TRUE(error.find("line 1, column ") != std::string::npos ||
                error.find(" at byte ") != std::string::npos)
        << error;
  }
}

// A string that the record has no place for (an unknown key's value, a value of the wrong type,
// a key longer than any field's name) is checked and dropped, never kept: decoding a 64 MiB text
// of one costs the reader a few pieces of memory, not the size of the string.
TEST(JSONReaderTest, StringsWithNoPlaceInTheRecordAreNeverKept) {
  const auto huge = [] { return std::string(64 << 20, 'x'); };
  // Holding functions instead of finished texts means that only the current case has its 64 MiB
  // text in memory.
  const struct {
    const char* name;
    std::string (*text)(const std::string& huge);
    const char* error;  // null: decodes, with the title "t"
  } cases[] = {
      {"unknown key",
       [](const std::string& x) { return R"({"other":")" + x + R"(","title":"t"})"; }, nullptr},
      {"nested in an unknown key",
       [](const std::string& x) { return R"({"other":[{"a":")" + x + R"("}],"title":"t"})"; },
       nullptr},
      {"long key", [](const std::string& x) { return "{\"" + x + R"(":1,"title":"t"})"; }, nullptr},
      {"wrong type", [](const std::string& x) { return R"({"count":")" + x + R"("})"; },
       "count: expected an integer, got string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The text is complete before the first reading, so its own size is part of the baseline and
    // does not count against the reader.
    const std::string text = c.text(huge());
    const pid_t self = ::getpid();
    const auto before = testing::ReadProcessStats(self);
    // Building the text has already raised the peak; without the reset, that earlier peak could be
    // mistaken for memory used by decoding.
    ASSERT_TRUE(before && testing::ResetPeakRSS(self));
    auto decoded = DecodeOuter(text);
    // The limit below is 16 * 1024 KiB, or 16 MiB. Keeping a single copy of the string would add
    // about 65,536 KiB and exceed it.
    const auto after = testing::ReadProcessStats(self);
    ASSERT_TRUE(after);
    // The string is 64 MiB; what the reader holds is a few pieces of it at most.
    EXPECT_LT(after->peak_rss_kib - before->rss_kib, 16 * 1024);
    // In the cases that decode, title follows the huge string, so reading "t" also shows that
    // skipping ended at the right place. In the nested case the skip depth goes to 2 and must
    // return to 0 first.
    if (c.error == nullptr) {
      ASSERT_TRUE(decoded) << decoded.error().Text();
      EXPECT_EQ(decoded->title, "t");
    } else {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().Text(), c.error);
    }
  }
}

// "changed" is stored in the fresh record inside Decode() before count fails, and that record is
// then discarded.
TEST(JSONReaderTest, FailedDecodeLeavesTheRecordUntouched) {
  Outer record = kFull;
  EXPECT_FALSE(Decode(R"({"title":"changed","count":"x"})", record));
  EXPECT_EQ(record, kFull);
  // A successful decode replaces the whole record, fields missing from the text included.
  ASSERT_TRUE(Decode(R"({"note":"k"})", record));
  // The count is 7 again and not the -3 of kFull, since nothing is merged with the old contents.
  EXPECT_EQ(record, Outer{.note = "k"});
}

}  // namespace
}  // namespace velmora::json
