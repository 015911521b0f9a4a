// The JSON text of host-config.json, in both directions, through the record descriptions of
// json/schema.h.
//
// Reading is relaxed in the way every JSON reader of this host is: a key is matched exactly,
// else without regard to letter case; unknown keys are ignored; a missing or null value leaves
// the field at its default; a value of the wrong type fails the whole text. Writing lists the
// fields in declaration order with two-space indentation and escapes <, > and & inside texts.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "config/host_config.h"

namespace velmora::config {

// Replaces `config` with the defaults and the fields the text holds; on failure `config` stays
// as it was. A UTF-8 byte-order mark is not JSON.
Result<void> DecodeHostConfig(std::string_view text, HostConfig& config);
// Every field but the plain passwords; `folders` is null when there are none, and the legacy
// keys are left out when empty.
std::string EncodeHostConfig(const HostConfig& config);

}  // namespace velmora::config
