#include "cvserver/json_body.h"

#include <limits>

#include "base/strings.h"

namespace velmora::cvserver {

std::string encodeRequestBody(const nlohmann::json& body) {
  const std::string compact = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Outside texts, compact JSON never holds these three characters, so every occurrence is
  // inside a key or value and may be escaped in place.
  std::string out;
  out.reserve(compact.size());
  for (const char c : compact) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

const nlohmann::json* findKey(const nlohmann::json& object, std::string_view key) {
  if (auto exact = object.find(key); exact != object.end()) return &*exact;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (equalFoldAscii(it.key(), key)) return &*it;
  }
  return nullptr;
}

std::unexpected<Error> wrongType(std::string_view key, std::string_view wanted,
                                 const nlohmann::json& value) {
  return fail("cannot read JSON {} into field {} of type {}", value.type_name(), quote(key),
              wanted);
}

Result<void> assign(std::string_view key, const nlohmann::json& value, bool* out) {
  if (!value.is_boolean()) return wrongType(key, "boolean", value);
  *out = value.get<bool>();
  return {};
}

Result<void> assign(std::string_view key, const nlohmann::json& value, std::string* out) {
  if (!value.is_string()) return wrongType(key, "text", value);
  *out = value.get<std::string>();
  return {};
}

Result<void> assign(std::string_view key, const nlohmann::json& value, std::int64_t* out) {
  // Only integral numbers fit; 1.5 or 1e3 are refused rather than rounded.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail("JSON number {} overflows field {}", number, quote(key));
    }
    *out = static_cast<std::int64_t>(number);
    return {};
  }
  if (!value.is_number_integer()) return wrongType(key, "integer", value);
  *out = value.get<std::int64_t>();
  return {};
}

}  // namespace

Result<void> decodeReply(std::string_view body, std::span<const ReplyField> fields) {
  if (trimSpace(body).empty()) return fail("unexpected end of JSON input");
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(body);
  } catch (const nlohmann::json::parse_error& e) {
    return fail("invalid JSON at byte {}", e.byte);
  }
  if (document.is_null()) return {};
  if (!document.is_object()) {
    return fail("cannot read JSON {} into a reply object", document.type_name());
  }
  for (const ReplyField& field : fields) {
    const nlohmann::json* value = findKey(document, field.key);
    if (value == nullptr || value->is_null()) continue;
    auto assigned =
        std::visit([&](auto* target) { return assign(field.key, *value, target); }, field.target);
    if (!assigned) return assigned;
  }
  return {};
}

}  // namespace velmora::cvserver
