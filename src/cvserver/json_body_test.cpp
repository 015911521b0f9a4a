/*
 * Pins down the JSON text produced for request maps and the way reply bodies fill a record. The
 * encoding cases compare whole strings, so spacing, key order and escaping all count. The decoding
 * tests share a small record with its own schema and a helper that decodes into a fresh instance,
 * so no case sees fields filled by another.
 */
#include "cvserver/json_body.h"

#include <gtest/gtest.h>

namespace velmora::cvserver {
namespace {

TEST(EncodeRequestBodyTest, WritesSortedCompactHTMLSafeJSON) {
  using List = std::vector<std::string>;
  struct Case {
    const char* name;
    RequestBody body;
    std::string want;
  };
  // Keys sort by byte value: "Zed" comes out before "action" because 'Z' is 0x5A and 'a' is 0x61,
  // although it is listed third.
  const Case cases[] = {
      {"keys sorted by bytes, whatever the insertion order",
       {{"sync_key", "K"},
        {"action", "x"},
        {"Zed", std::int64_t{1}},
        {"host_port", std::int64_t{18420}}},
       R"({"Zed":1,"action":"x","host_port":18420,"sync_key":"K"})"},
      {"markup characters escaped in values and keys",
       {{"a<b>", "<script>&amp;</script>"}},
       R"({"a\u003cb\u003e":"\u003cscript\u003e\u0026amp;\u003c/script\u003e"})"},
      {"non-ASCII stays UTF-8, control characters escaped",
       {{"name", "Fotos \xc3\xa4\n\x01"}},
       "{\"name\":\"Fotos \xc3\xa4\\n\\u0001\"}"},
      {"quotes and backslashes escaped as usual",
       {{"path", "C:\\x \"y\""}},
       R"({"path":"C:\\x \"y\""})"},
      {"invalid UTF-8 replaced instead of failing", {{"k", "a\xff"}}, "{\"k\":\"a\xef\xbf\xbd\"}"},
      {"negative numbers", {{"port", std::int64_t{-1}}}, R"({"port":-1})"},
      {"lists keep their order", {{"sync_keys", List{"B", "A"}}}, R"({"sync_keys":["B","A"]})"},
      {"empty list", {{"sync_keys", List{}}}, R"({"sync_keys":[]})"},
      {"empty body", {}, "{}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeRequestBody(c.body), c.want) << c.name;
  }
}

struct Record {
  bool ok = false;
  std::string text;
  std::int64_t number = 0;
};

}  // namespace
}  // namespace velmora::cvserver

// The specialization has to stand in a scope that encloses velmora::json, hence the namespaces
// closed above and reopened below. It must also precede Decode, whose call instantiates
// DecodeReply for Record.
template <>
struct velmora::json::Schema<velmora::cvserver::Record> {
  using R = velmora::cvserver::Record;
  static constexpr std::array kFields{Field<&R::ok>("ok"), Field<&R::text>("text"),
                                      Field<&R::number>("number")};
};

namespace velmora::cvserver {
namespace {

Result<Record> Decode(std::string_view body) {
  Record r;
  // A failed decode drops the record, so fields filled before the error never reach a test.
  if (auto ok = DecodeReply(body, r); !ok) return Fail(ok.error());
  return r;
}

TEST(DecodeReplyTest, FillsFieldsWithLenientKeyMatching) {
  struct Case {
    const char* body;
    bool ok;
    std::string text;
    std::int64_t number;
  };
  const Case cases[] = {
      {R"({"ok":true,"text":"t","number":-7})", true, "t", -7},
      {R"({"OK":true,"Text":"t","NUMBER":7})", true, "t", 7},
      // An exact key wins over one that differs only in case, whichever comes first.
      {R"({"OK":false,"ok":true,"TEXT":"upper","text":"exact"})", true, "exact", 0},
      {R"({"ok":null,"text":null,"number":null})", false, "", 0},
      {R"({"unknown":[1,2],"nested":{"ok":true}})", false, "", 0},
      {R"({"number":9223372036854775807})", false, "", INT64_MAX},
      {"null", false, "", 0},
      {" {\"ok\":true}\n", true, "", 0},
  };
  for (const Case& c : cases) {
    auto r = Decode(c.body);
    // ASSERT leaves the test at the first refused body, since a failed result holds no record for
    // the lines below to read.
    ASSERT_TRUE(r) << c.body << ": " << r.error().Text();
    EXPECT_EQ(r->ok, c.ok) << c.body;
    EXPECT_EQ(r->text, c.text) << c.body;
    EXPECT_EQ(r->number, c.number) << c.body;
  }
}

TEST(DecodeReplyTest, RefusesBodiesThatAreNotTheRecord) {
  // The lone numbers fail at any size because the document must be an object; 9223372036854775808
  // sits inside one and fails for being one past INT64_MAX.
  const char* bodies[] = {
      "",
      "  \r\n",
      "<html><body>Bad gateway</body></html>",
      R"({"ok":true)",
      R"({"ok":true} trailing)",
      R"([{"ok":true}])",
      R"("ok")",
      "1",
      "1.5",
      "1e3",
      "18446744073709551615",
      "18446744073709551616",
      "true",
      R"({"ok":"true"})",
      R"({"ok":1})",
      R"({"text":5})",
      R"({"number":1.5})",
      R"({"number":"5"})",
      R"({"number":9223372036854775808})",
  };
  for (const char* body : bodies) {
    EXPECT_FALSE(Decode(body)) << body;
  }
  // DecodeReply catches blank input before the parser runs, which fixes this text.
  EXPECT_EQ(Decode("").error().Text(), "unexpected end of JSON input");
}

}  // namespace
}  // namespace velmora::cvserver
