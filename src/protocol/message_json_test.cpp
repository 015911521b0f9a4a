// Reading rules for message JSON, through the public decoders.
#include <gtest/gtest.h>

#include <string>

#include "protocol/codec.h"
#include "support/memory_stream.h"

namespace velmora::protocol {
namespace {

using testing::BytesOf;

// Gives the record by value, or the decoder's error unchanged, so that a test can check either
// from one expression. The record starts at its defaults, so whatever the JSON leaves out compares
// equal to a freshly made message.
template <class Message>
Result<Message> Decode(std::string_view json) {
  Message m;
  if (auto ok = DecodeJSON(BytesOf(json), m); !ok) return Fail(ok.error());
  return m;
}

TEST(MessageJSONTest, MatchesKeysExactlyOrWithoutCase) {
  const auto hello = Decode<HelloMessage>(
      R"({"MAGIC":"VELMOR01","Version":3,"CLIENT_NAME":"desk","Sync_Key":"VMK-1","auth_proof":"p"})");
  ASSERT_TRUE(hello) << hello.error().Text();
  EXPECT_EQ(*hello, (HelloMessage{"VELMOR01", 3, "desk", "VMK-1", "p"}));

  // Folding is ASCII only: a non-ASCII look-alike of a key is just an unknown key.
  const auto kelvin = Decode<HelloMessage>("{\"client_name\":\"a\",\"\xE2\x84\xAA\":1}");
  ASSERT_TRUE(kelvin);
  EXPECT_EQ(kelvin->client_name, "a");

  // A later occurrence of the same field wins, as it would in a stream of assignments.
  const auto twice = Decode<HelloMessage>(R"({"client_name":"a","Client_Name":"b"})");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->client_name, "b");
}

// Keys of the record reappear inside unknown values here. Were the `files` under `extra` taken for
// the manifest's own, its leading 1 would fail the decode as a wrong type, so success shows that
// nesting depth counts and not just the key.
TEST(MessageJSONTest, SkipsUnknownKeysWithWhateverIsNestedUnderThem) {
  const auto manifest = Decode<ManifestMessage>(R"({
    "extra": {"files": [1, 2, {"rel_path": "not me"}], "deep": [[[{"x": null}]]]},
    "files": [
      {"rel_path": "a.txt", "size": 5, "mod_time": -7, "hash": "ab", "mode": {"x": [1]}},
      {"rel_path": "b/c.txt", "unknown": [true, "s", 1.5]}
    ],
    "also": [{"total_bytes": 99}],
    "directories": ["b"],
    "total_bytes": 5
  })");
  ASSERT_TRUE(manifest) << manifest.error().Text();
  // The second entry names only its path, so its size, time and hash stay at 0, 0 and empty.
  const ManifestMessage expected{
      .files = {{"a.txt", 5, -7, "ab"}, {"b/c.txt", 0, 0, ""}},
      .directories = {"b"},
      .total_bytes = 5,
  };
  EXPECT_EQ(*manifest, expected);
}

TEST(MessageJSONTest, NullOrMissingLeavesFieldsEmpty) {
  // A null inside a list still takes up an element: ["x", null] gives two texts, the second empty,
  // so the count and the positions of the others are kept.
  const auto plan = Decode<SyncPlanResponse>(
      R"({"files_to_download":null,"files_to_delete":["x",null],"up_to_date_count":null})");
  ASSERT_TRUE(plan) << plan.error().Text();
  EXPECT_EQ(*plan, (SyncPlanResponse{.files_to_delete = {"x", ""}}));

  // The same holds for a list of records: the null becomes a whole FileEntry at its defaults,
  // ahead of the one with size 1.
  const auto manifest = Decode<ManifestMessage>(R"({"files":[null,{"rel_path":null,"size":1}]})");
  ASSERT_TRUE(manifest) << manifest.error().Text();
  EXPECT_EQ(manifest->files, (std::vector<FileEntry>{{}, {"", 1, 0, ""}}));

  const auto summary = Decode<SummaryMessage>(R"({"success":null,"duration_seconds":null})");
  ASSERT_TRUE(summary);
  EXPECT_EQ(*summary, SummaryMessage{});

  // An explicit null after a value empties the field again.
  const auto ack = Decode<FileAckMessage>(R"({"rel_path":"a","rel_path":null})");
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->rel_path, "");
}

TEST(MessageJSONTest, AcceptsNumbersThatFitTheirField) {
  // The two ends of int64. A detour through double would round 9223372036854775807 up to 2^63, so
  // the exact comparison also shows that integers are read as integers.
  const auto entry =
      Decode<FileEntry>(R"({"size":9223372036854775807,"mod_time":-9223372036854775808})");
  ASSERT_TRUE(entry) << entry.error().Text();
  EXPECT_EQ(entry->size, INT64_MAX);
  EXPECT_EQ(entry->mod_time, INT64_MIN);

  // A field of type double takes a number written without a fraction; the reverse, a fraction for
  // an integer field, is refused in the next test.
  const auto summary = Decode<SummaryMessage>(R"({"duration_seconds":2,"files_created":0})");
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->duration_seconds, 2.0);
  // 0.125 is a power of two and so exact in binary, which lets the test compare with equality
  // instead of a tolerance.
  const auto fraction = Decode<SummaryMessage>(R"({"duration_seconds":1.25e-1})");
  ASSERT_TRUE(fraction);
  EXPECT_EQ(fraction->duration_seconds, 0.125);
}

TEST(MessageJSONTest, RefusesWrongTypesAndMalformedInput) {
  // For an integer field the written form decides, not the value: 5.0 and 1e3 are whole numbers
  // and still refused. The two `mod_time` cases lie one step beyond either end of int64. The bare
  // numbers at the top level include the largest uint64 and its successor, so integers of every
  // width are refused there too.
  const std::string_view manifest_cases[] = {
      R"({"files":{}})", R"({"files":"a.txt"})", R"({"files":[1]})", R"({"files":[["a.txt"]]})",
      R"({"files":[{"size":"5"}]})", R"({"files":[{"size":1.5}]})", R"({"files":[{"size":5.0}]})",
      R"({"files":[{"size":1e3}]})", R"({"files":[{"mod_time":9223372036854775808}]})",
      R"({"files":[{"mod_time":-9223372036854775809}]})", R"({"files":[{"hash":5}]})",
      R"({"files":[{"rel_path":["a"]}]})", R"({"directories":[1]})", R"({"directories":"a"})",
      R"({"directories":[{}]})", R"({"total_bytes":true})", R"({"total_bytes":"1"})",
      // Not a JSON object at the top, or not JSON at all.
      "", " ", "[]", "\"text\"", "7", "-7", "1.5", "1e3", "18446744073709551615",
      "18446744073709551616", "true", "{", R"({"files":[})", R"({} {})", R"({}x)", R"({"a":1,})",
      "{'a':1}",
      "{\"rel\xFF\":1}",  // invalid UTF-8 is not JSON text
  };
  for (const auto json : manifest_cases) {
    EXPECT_FALSE(Decode<ManifestMessage>(json)) << json;
  }

  // There is no conversion between types: 1 and "true" are not booleans, and "1" is not a number.
  // 1e999 is well-formed JSON, but beyond the range of a double.
  EXPECT_FALSE(Decode<AuthResponseMessage>(R"({"success":1})"));
  EXPECT_FALSE(Decode<AuthResponseMessage>(R"({"success":"true"})"));
  EXPECT_FALSE(Decode<SummaryMessage>(R"({"duration_seconds":"1"})"));
  EXPECT_FALSE(Decode<SummaryMessage>(R"({"duration_seconds":1e999})"));
}

// The spaces around the null are accepted, whereas a text of nothing but a space is refused as
// malformed above.
TEST(MessageJSONTest, TopLevelNullLeavesTheRecordEmpty) {
  const auto hello = Decode<HelloMessage>(" null ");
  ASSERT_TRUE(hello) << hello.error().Text();
  EXPECT_EQ(*hello, HelloMessage{});
}

TEST(MessageJSONTest, ErrorTextsNameTheField) {
  // The key is sent as "Version" but reported as "version": the error takes the field's declared
  // name, not the spelling in the input.
  const auto wrong = Decode<HelloMessage>(R"({"Version":"2"})");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Text(), "version: expected an integer, got string");

  const auto fraction = Decode<FileEntry>(R"({"size":1.5})");
  ASSERT_FALSE(fraction);
  EXPECT_EQ(fraction.error().Text(), "size: expected an integer, got number");

  // At the top level no field has been selected, so the text speaks of a "JSON value" instead.
  const auto not_object = Decode<FileEntry>("[]");
  ASSERT_FALSE(not_object);
  EXPECT_EQ(not_object.error().Text(), "JSON value: expected an object, got array");
}

// The order of the keys matters: `client_name` is valid and comes before the failing `version`, so
// a decoder that wrote straight into the caller's record would leave "after" behind.
TEST(MessageJSONTest, FailedDecodeLeavesTargetUntouched) {
  HelloMessage hello{.magic = "VELMOR01", .client_name = "before"};
  const HelloMessage before = hello;
  EXPECT_FALSE(DecodeJSON(BytesOf(R"({"client_name":"after","version":"x"})"), hello));
  EXPECT_EQ(hello, before);

  // A successful decode replaces the whole record, fields missing from the JSON included.
  ASSERT_TRUE(DecodeJSON(BytesOf(R"({"sync_key":"k"})"), hello));
  // The earlier `magic` and `client_name` are gone as well, so a record can be reused without
  // clearing it first.
  EXPECT_EQ(hello, HelloMessage{.sync_key = "k"});
}

}  // namespace
}  // namespace velmora::protocol
