// The JSON forms the coordination server speaks: compact request bodies with sorted keys, and
// lenient reading of replies into plain records. Texts follow the host's common JSON rules
// (<, > and & escaped, invalid UTF-8 written as U+FFFD; keys matched exactly, else without
// regard to ASCII letter case).
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace velmora::cvserver {

using RequestValue = std::variant<std::string, std::int64_t, std::vector<std::string>>;
// A request as a key/value map; the map keeps its keys in byte order, as they are written.
using RequestBody = std::map<std::string, RequestValue, std::less<>>;

// `body` as one compact JSON object.
std::string encodeRequestBody(const RequestBody& body);

// One field of a reply record: its JSON key and where its value goes.
struct ReplyField {
  std::string_view key;
  std::variant<bool*, std::string*, std::int64_t*> target;
};

// Parses `body` as one JSON object and fills `fields`. Unknown keys are ignored; a missing key
// or null leaves the field as it was; a value of the wrong JSON type fails the whole reply. A
// bare `null` document fills nothing and is not an error.
Result<void> decodeReply(std::string_view body, std::span<const ReplyField> fields);

}  // namespace velmora::cvserver
