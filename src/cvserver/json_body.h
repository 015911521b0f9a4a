// The JSON forms the coordination server speaks: compact request bodies with sorted keys, and
// lenient reading of replies into described records (json/schema.h). Texts follow the host's
// common JSON rules (<, > and & escaped, invalid UTF-8 written as U+FFFD; keys matched exactly,
// else without regard to ASCII letter case).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/strings.h"
#include "json/schema.h"

namespace velmora::cvserver {

using RequestValue = std::variant<std::string, std::int64_t, std::vector<std::string>>;
// A request as a key/value map; the map keeps its keys in byte order, as they are written.
using RequestBody = std::map<std::string, RequestValue, std::less<>>;

// `body` as one compact JSON object.
std::string EncodeRequestBody(const RequestBody& body);

// Parses `body` as one JSON object into `reply`. Unknown keys are ignored; a missing key or null
// leaves a field at its default; a value of the wrong JSON type fails the whole reply. A bare
// `null` document fills nothing and is not an error; an empty body is.
template <class Reply>
Result<void> DecodeReply(std::string_view body, Reply& reply) {
  if (TrimSpace(body).empty()) return Fail("unexpected end of JSON input");
  return json::Decode(body, reply);
}

}  // namespace velmora::cvserver
