// A history record as one line of the history file: compact JSON, one object per line.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "history/history.h"

namespace velmora::history {

// The record's JSON object, without a line break.
std::string EncodeRecord(const SessionRecord& record);

Result<SessionRecord> DecodeRecord(std::string_view line);

}  // namespace velmora::history
