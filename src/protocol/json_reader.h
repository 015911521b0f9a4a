// Streaming JSON decoding straight into message records, without building a document tree, so
// that a manifest of 100,000 files costs little more memory than the records themselves.
//
// Rules: the top level must be an object or null (which leaves every field empty); keys match a
// field exactly, else without regard to ASCII letter case; unknown keys are skipped with everything
// nested under them; null or a missing key leaves a field empty; a value of the wrong JSON type, an
// integer outside int64 or a fraction where an integer belongs fails the whole message.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "protocol/messages.h"

namespace velmora::protocol::json {

// Where one decoded value goes. std::monostate: nowhere, the value is skipped.
using Target = std::variant<std::monostate, std::string*, std::int64_t*, bool*, double*,
                            std::vector<std::string>*, std::vector<FileEntry>*, FileEntry*>;

// The field that a key selected: its name (for error texts) and where its value goes.
struct FieldTarget {
  std::string_view name;
  Target target;
};

// An object being decoded: the record and how it maps a key to one of its fields.
struct ObjectBinding {
  void* record = nullptr;
  FieldTarget (*field)(void* record, std::string_view key) = nullptr;
};

// Decodes `payload`, one JSON object, into the record that `top` binds. On failure the record
// may hold part of the message.
Result<void> decodeObject(std::span<const std::byte> payload, ObjectBinding top);

}  // namespace velmora::protocol::json
