#include "upnp/url.h"

#include <curl/curl.h>

#include <memory>

namespace velmora::upnp {
namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, CurlUrlDeleter>;

struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};

Error urlError(CURLUcode code, std::string_view url) {
  return Error(fmt::format("parse {}: {}", url, curl_url_strerror(code)));
}

Result<UrlHandle> parseUrl(const std::string& url) {
  UrlHandle handle(curl_url());
  if (!handle) return fail("could not allocate URL parser");
  // Devices announce plain http URLs, but the scheme is whatever the device says; the HTTP
  // client decides later which schemes it will fetch.
  const CURLUcode rc =
      curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return std::unexpected(urlError(rc, url));
  return handle;
}

Result<std::string> urlPart(CURLU* handle, CURLUPart part, std::string_view url) {
  char* raw = nullptr;
  const CURLUcode rc = curl_url_get(handle, part, &raw, 0);
  std::unique_ptr<char, CurlStringDeleter> owned(raw);
  if (rc != CURLUE_OK) return std::unexpected(urlError(rc, url));
  return std::string(owned.get());
}

}  // namespace

Result<std::string> resolveReference(const std::string& base, const std::string& reference) {
  Result<UrlHandle> handle = parseUrl(base);
  if (!handle) return std::unexpected(handle.error());
  // Setting a URL on a handle that already holds one resolves it as a reference against it.
  const CURLUcode rc =
      curl_url_set(handle->get(), CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return std::unexpected(urlError(rc, reference));
  return urlPart(handle->get(), CURLUPART_URL, reference);
}

Result<std::string> urlHost(const std::string& url) {
  Result<UrlHandle> handle = parseUrl(url);
  if (!handle) return std::unexpected(handle.error());
  return urlPart(handle->get(), CURLUPART_HOST, url);
}

}  // namespace velmora::upnp
