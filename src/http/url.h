// URL parsing for the HTTP layer and its callers, on top of libcurl's URL parser.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace velmora::http {

// `reference` resolved against `base` by the rules of RFC 3986: an absolute reference stays as
// it is, one that begins with a slash replaces the base's path, a relative one is merged with
// the base's directory. Either text failing to parse is returned as the parser's error.
Result<std::string> ResolveReference(const std::string& base, const std::string& reference);

// The host part of an absolute URL without its port (an IPv6 literal keeps its brackets), or an
// error when the URL does not parse or has no host.
Result<std::string> URLHost(const std::string& url);

// The URL's scheme in lower case. Fails with "invalid URL {url quoted}: {reason}".
Result<std::string> URLScheme(const std::string& url);

}  // namespace velmora::http
