// Streaming JSON reading straight into records, without building a document tree and without
// keeping any string the records do not take, so that a manifest of 100,000 files costs little
// more memory than the records themselves, and a text read as it arrives (json/parser.h) never
// needs to be held whole.
//
// Rules: the top level must be an object, or null, which leaves every field at its default; a
// key chooses the field of the same name, else the first one equal without regard to ASCII
// letter case; unknown keys are skipped with everything nested under them; null gives a field
// its default (the value in a freshly made record), a missing key leaves it; a value of the
// wrong JSON type, an integer outside int64 or a fraction where an integer belongs fails the
// whole text. Errors name the field by its path ("folders[0].sync_key") and never quote the text.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "json/parser.h"

namespace velmora::json {

// When two keys of one object choose the same field.
enum class KeyPrecedence : std::uint8_t {
  // Each key assigns its field as it comes, so the later one wins.
  last_assignment,
  // As a look-up in the finished object: the exact key wins wherever it stands, else the first
  // key equal without regard to case; the others are skipped unread.
  exact_then_first_folded,
};

struct ReadRules {
  // What the whole text is, for the error when it is not an object.
  std::string_view name = "JSON value";
  KeyPrecedence keys = KeyPrecedence::last_assignment;
};

struct RecordType;

// Decodes `text` into `record`, of type `type`. On failure the record may hold part of the text.
// An error of the source is returned as it is.
Result<void> DecodeRecord(TextSource& text, void* record, const RecordType& type,
                          const ReadRules& rules);
Result<void> DecodeRecord(std::string_view text, void* record, const RecordType& type,
                          const ReadRules& rules);

}  // namespace velmora::json
