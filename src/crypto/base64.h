// Standard base64 (RFC 4648 alphabet, `=` padding, no line breaks), the text form in which
// protected secrets are stored.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace velmora::crypto {

std::string EncodeBase64(std::string_view bytes);
// Padding is required and nothing but the alphabet and the final padding is accepted, so a
// damaged stored text is reported instead of yielding different bytes.
Result<std::string> DecodeBase64(std::string_view text);

}  // namespace velmora::crypto
