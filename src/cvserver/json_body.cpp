#include "cvserver/json_body.h"

#include "base/strings.h"
#include "protocol/json_reader.h"
#include "protocol/json_writer.h"

namespace velmora::cvserver {

namespace json = protocol::json;

namespace {

void appendValue(std::string& out, const std::string& text) {
  json::appendString(out, text);
}
void appendValue(std::string& out, std::int64_t number) {
  json::appendInteger(out, number);
}
void appendValue(std::string& out, const std::vector<std::string>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    json::appendString(out, list[i]);
  }
  out += ']';
}

// Binds the decoder's keys to the reply's fields: the exact key first, else the first field
// whose key differs only in ASCII letter case.
json::FieldTarget fieldFor(void* record, std::string_view key) {
  const auto& fields = *static_cast<const std::span<const ReplyField>*>(record);
  const ReplyField* match = nullptr;
  for (const ReplyField& field : fields) {
    if (field.key == key) {
      match = &field;
      break;
    }
    if (match == nullptr && equalFoldAscii(field.key, key)) match = &field;
  }
  if (match == nullptr) return {key, std::monostate{}};
  return {match->key, std::visit([](auto* target) { return json::Target(target); }, match->target)};
}

}  // namespace

std::string encodeRequestBody(const RequestBody& body) {
  std::string out = "{";
  for (const auto& [key, value] : body) {
    if (out.size() > 1) out += ',';
    json::appendString(out, key);
    out += ':';
    std::visit([&](const auto& v) { appendValue(out, v); }, value);
  }
  out += '}';
  return out;
}

Result<void> decodeReply(std::string_view body, std::span<const ReplyField> fields) {
  const std::string_view trimmed = trimSpace(body);
  if (trimmed.empty()) return fail("unexpected end of JSON input");
  if (trimmed == "null") return {};
  return json::decodeObject(std::as_bytes(std::span(body.data(), body.size())),
                            json::ObjectBinding{&fields, &fieldFor});
}

}  // namespace velmora::cvserver
