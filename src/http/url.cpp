/*
 * Gives each call a libcurl URL handle of its own, reads one part back and copies it into a
 * string, so calls share no state. ResolveReference and URLHost parse through ParseURL, which lets
 * unknown schemes pass; URLScheme parses strictly and words its own error.
 */
#include "http/url.h"

#include <curl/curl.h>

#include <memory>

#include "base/strings.h"

namespace velmora::http {
namespace {

struct CurlURLDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using URLHandle = std::unique_ptr<CURLU, CurlURLDeleter>;

// The text was allocated by libcurl, so curl_free must release it, not delete.
struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};

Error URLError(CURLUcode code, std::string_view url) {
  return Error(fmt::format("parse {}: {}", url, curl_url_strerror(code)));
}

Result<URLHandle> ParseURL(const std::string& url) {
  URLHandle handle(curl_url());
  if (!handle) return Fail("could not allocate URL parser");
  // Devices announce plain http URLs, but the scheme is whatever the device says; the HTTP
  // client decides later which schemes it will fetch.
  const CURLUcode rc =
      curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return std::unexpected(URLError(rc, url));
  return handle;
}

Result<std::string> URLPart(CURLU* handle, CURLUPart part, std::string_view url) {
  char* raw = nullptr;
  const CURLUcode rc = curl_url_get(handle, part, &raw, 0);
  // Owned before the check, so both returns free it; on failure it is still null and nothing is
  // freed.
  std::unique_ptr<char, CurlStringDeleter> owned(raw);
  if (rc != CURLUE_OK) return std::unexpected(URLError(rc, url));
  return std::string(owned.get());
}

}  // namespace

Result<std::string> ResolveReference(const std::string& base, const std::string& reference) {
  Result<URLHandle> handle = ParseURL(base);
  if (!handle) return std::unexpected(handle.error());
  // Setting a URL on a handle that already holds one resolves it as a reference against it.
  const CURLUcode rc =
      curl_url_set(handle->get(), CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return std::unexpected(URLError(rc, reference));
  return URLPart(handle->get(), CURLUPART_URL, reference);
}

Result<std::string> URLHost(const std::string& url) {
  Result<URLHandle> handle = ParseURL(url);
  if (!handle) return std::unexpected(handle.error());
  return URLPart(handle->get(), CURLUPART_HOST, url);
}

Result<std::string> URLScheme(const std::string& url) {
  URLHandle handle(curl_url());
  if (!handle) return Fail("out of memory");
  // With no flags, a text without a scheme or with one libcurl does not support is an error here;
  // `rc` then skips the read and carries the reason to the message below.
  CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0);
  char* raw = nullptr;
  if (rc == CURLUE_OK) rc = curl_url_get(handle.get(), CURLUPART_SCHEME, &raw, 0);
  std::unique_ptr<char, CurlStringDeleter> scheme(raw);
  if (rc != CURLUE_OK) return Fail("invalid URL {}: {}", Quote(url), curl_url_strerror(rc));
  return std::string(scheme.get());
}

}  // namespace velmora::http
