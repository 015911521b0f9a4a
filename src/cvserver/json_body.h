// The JSON forms the coordination server speaks: compact request bodies with sorted keys and
// HTML-safe escaping, and lenient reading of replies into plain records.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"

namespace velmora::cvserver {

// `body` written compactly with its keys in byte order and <, > and & as \u003c, \u003e and
// \u0026, so a reply echoed into a web page can never open a tag. Bytes that are not valid UTF-8
// become U+FFFD rather than failing the request. `body` must be an object built with
// nlohmann::json, whose objects keep their keys sorted.
std::string encodeRequestBody(const nlohmann::json& body);

// One field of a reply record: its JSON key and where its value goes.
struct ReplyField {
  std::string_view key;
  std::variant<bool*, std::string*, std::int64_t*> target;
};

// Parses `body` as one JSON object and fills `fields`. A key matches its field exactly or, when
// no key matches exactly, without regard to ASCII letter case; unknown keys are ignored; a
// missing key or null leaves the field as it was; a value of the wrong JSON type fails the
// whole reply. A bare `null` document fills nothing and is not an error.
Result<void> decodeReply(std::string_view body, std::span<const ReplyField> fields);

}  // namespace velmora::cvserver
