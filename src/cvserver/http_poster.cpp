#include "cvserver/http_poster.h"

#include <cstdlib>

#include "base/strings.h"

namespace velmora::cvserver {
namespace {

// Idle handles kept for reuse; more only come about under concurrent calls and are let go.
constexpr std::size_t kMaxIdleHandles = 4;
constexpr long kMaxRedirects = 10;

std::once_flag curl_init_once;

std::string EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// What one transfer gathers through libcurl's callbacks.
struct Transfer {
  std::string body;
  bool too_large = false;
  // The headers of a final answer (not an interim 1xx or a redirect that is followed) have
  // arrived, so a failure from here on is a failure to read the response.
  bool answer_started = false;
  long block_status = 0;
  char error_text[CURL_ERROR_SIZE] = {};
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (transfer->body.size() + bytes > HTTPPoster::kMaxReplyBytes) {
    transfer->too_large = true;
    return 0;  // makes libcurl abort the transfer
  }
  transfer->body.append(data, bytes);
  return bytes;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    const std::size_t space = line.find(' ');
    transfer->block_status =
        space == std::string_view::npos ? 0 : std::strtol(line.data() + space + 1, nullptr, 10);
  } else if (TrimSpace(line).empty()) {
    const long status = transfer->block_status;
    transfer->answer_started = status >= 400 || (status >= 200 && status < 300);
  }
  return size * count;
}

// Called by libcurl at least once a second while a request runs; a non-zero answer abandons it.
int AbortOnStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

Error CurlError(CURLcode code, const Transfer& transfer) {
  std::string text =
      transfer.error_text[0] != '\0' ? transfer.error_text : curl_easy_strerror(code);
  const ErrorKind kind = code == CURLE_OPERATION_TIMEDOUT    ? ErrorKind::timeout
                         : code == CURLE_ABORTED_BY_CALLBACK ? ErrorKind::cancelled
                                                             : ErrorKind::other;
  return Error(std::move(text), kind);
}

// The URL's scheme in lower case, or an error in the words of libcurl's URL parser.
Result<std::string> URLScheme(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return Fail("out of memory");
  CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
  char* scheme = nullptr;
  if (rc == CURLUE_OK) rc = curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
  curl_url_cleanup(parsed);
  if (rc != CURLUE_OK) return Fail("invalid URL {}: {}", Quote(url), curl_url_strerror(rc));
  std::string out = scheme;
  curl_free(scheme);
  return out;
}

}  // namespace

HTTPPoster::HTTPPoster(std::chrono::milliseconds request_limit, std::stop_token stop)
    : request_limit_(request_limit),
      stop_(std::move(stop)),
      // The standard OpenSSL variables choose the trusted roots when set (tests point them at
      // their own CA); libcurl's built-in bundle path would otherwise take precedence.
      ca_file_(EnvOrEmpty("SSL_CERT_FILE")),
      ca_dir_(EnvOrEmpty("SSL_CERT_DIR")),
      headers_(nullptr) {
  std::call_once(curl_init_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  headers_ = curl_slist_append(headers_, "Content-Type: application/json");
  // libcurl would otherwise hold back larger bodies for a "100 Continue" that not every server
  // sends, costing a second per request.
  headers_ = curl_slist_append(headers_, "Expect:");
}

HTTPPoster::~HTTPPoster() {
  for (CURL* handle : idle_handles_) curl_easy_cleanup(handle);
  curl_slist_free_all(headers_);
}

CURL* HTTPPoster::TakeHandle() {
  {
    std::lock_guard lock(pool_mutex_);
    if (!idle_handles_.empty()) {
      CURL* handle = idle_handles_.back();
      idle_handles_.pop_back();
      return handle;
    }
  }
  return curl_easy_init();
}

void HTTPPoster::GiveBack(CURL* handle) {
  {
    std::lock_guard lock(pool_mutex_);
    if (idle_handles_.size() < kMaxIdleHandles) {
      idle_handles_.push_back(handle);
      return;
    }
  }
  curl_easy_cleanup(handle);
}

Result<HTTPReply> HTTPPoster::Post(const std::string& url, const std::string& body) {
  auto scheme = URLScheme(url);
  if (!scheme) return Fail(scheme.error());

  CURL* handle = TakeHandle();
  if (handle == nullptr) return FailWrap(Error("out of memory"), "server request failed");
  // Reset drops the previous request's options but keeps the handle's open connections.
  curl_easy_reset(handle);

  Transfer transfer;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request_limit_.count()));
  curl_easy_setopt(handle, CURLOPT_PROXY, "");  // never a proxy from the environment
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "Corvanta-Velmora/1.0");
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers_);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // The body can carry a folder password: only HTTP(S), and once on HTTPS a redirect may not
  // take it to plain HTTP.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR,
                   EqualFoldAscii(*scheme, "https") ? "https" : "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file_.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file_.c_str());
  if (!ca_dir_.empty()) curl_easy_setopt(handle, CURLOPT_CAPATH, ca_dir_.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, transfer.error_text);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, AbortOnStop);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &stop_);

  const CURLcode code = curl_easy_perform(handle);
  HTTPReply reply;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
  // The handle must not keep pointers into this call's stack.
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  GiveBack(handle);

  if (transfer.too_large) {
    return FailWrap(Error(fmt::format("response body exceeds {} bytes", kMaxReplyBytes)),
                    "failed to read response");
  }
  if (code != CURLE_OK) {
    if (transfer.answer_started)
      return FailWrap(CurlError(code, transfer), "failed to read response");
    return FailWrap(CurlError(code, transfer), "server request failed");
  }
  reply.body = std::move(transfer.body);
  return reply;
}

}  // namespace velmora::cvserver
