/*
 * Turns a request map into one compact JSON object, with overload resolution on each value's type
 * choosing its JSON form.
 */
#include "cvserver/json_body.h"

namespace velmora::cvserver {

namespace {

void WriteValue(json::Writer& out, const std::string& text) {
  out.String(text);
}
void WriteValue(json::Writer& out, std::int64_t number) {
  out.Integer(number);
}
void WriteValue(json::Writer& out, const std::vector<std::string>& list) {
  out.BeginArray();
  for (const std::string& text : list) out.String(text);
  out.EndArray();
}

}  // namespace

std::string EncodeRequestBody(const RequestBody& body) {
  json::Writer out;
  out.BeginObject();
  for (const auto& [key, value] : body) {
    out.Key(key);
    // A bool alternative added to RequestValue would convert silently and be written as an
    // integer.
    std::visit([&](const auto& v) { WriteValue(out, v); }, value);
  }
  out.EndObject();
  return out.Take();
}

}  // namespace velmora::cvserver
