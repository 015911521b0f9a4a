#include "http/client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

#include "base/strings.h"
#include "http/url.h"

namespace velmora::http {
namespace {

// Idle handles kept for reuse; more only come about under concurrent requests and are let go.
constexpr std::size_t kMaxIdleHandles = 4;
constexpr long kMaxRedirects = 10;

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, CurlSlistDeleter>;

bool AppendHeader(HeaderList& list, const char* line) {
  curl_slist* head = curl_slist_append(list.get(), line);
  if (head == nullptr) return false;  // the list is left as it was
  (void)list.release();
  list.reset(head);
  return true;
}

// What one transfer gathers through libcurl's callbacks.
struct Transfer {
  std::size_t max_body_bytes = 0;
  bool following = false;
  std::string body;
  bool too_large = false;
  // The headers of the final answer (not an interim 1xx, nor a redirect that is followed) have
  // arrived, so a failure from here on is a failure to read the body.
  bool answer_started = false;
  long block_status = 0;
  const std::stop_token* stop = nullptr;
  char error_text[CURL_ERROR_SIZE] = {};
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (transfer->body.size() + bytes > transfer->max_body_bytes) {
    transfer->too_large = true;
    return 0;  // makes libcurl end the transfer with a write error
  }
  transfer->body.append(data, bytes);
  return bytes;
}

bool IsFinal(long status, bool following) {
  if (status < 200) return false;
  return !(following && status >= 300 && status < 400);
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    const std::size_t space = line.find(' ');
    transfer->block_status =
        space == std::string_view::npos ? 0 : std::strtol(line.data() + space + 1, nullptr, 10);
  } else if (TrimSpace(line).empty()) {
    transfer->answer_started = IsFinal(transfer->block_status, transfer->following);
  }
  return size * count;
}

// Called by libcurl at least once a second while a request runs; a non-zero answer abandons it.
int AbortOnStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const Transfer*>(user)->stop->stop_requested() ? 1 : 0;
}

Error CurlError(CURLcode code, const Transfer& transfer) {
  const ErrorKind kind = code == CURLE_OPERATION_TIMEDOUT    ? ErrorKind::timeout
                         : code == CURLE_ABORTED_BY_CALLBACK ? ErrorKind::cancelled
                                                             : ErrorKind::other;
  std::string text =
      transfer.error_text[0] != '\0' ? transfer.error_text : curl_easy_strerror(code);
  return Error(std::move(text), kind);
}

// libcurl wants its process-wide set-up done once, before any handle exists.
void EnsureCurlInitialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

const char* EnvOrNull(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

}  // namespace

struct HandlePool::Handles {
  std::mutex mutex;
  std::vector<EasyHandle> idle;

  EasyHandle Take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        EasyHandle handle = std::move(idle.back());
        idle.pop_back();
        // Reset drops the previous request's options but keeps the handle's open connections.
        curl_easy_reset(handle.get());
        return handle;
      }
    }
    return EasyHandle(curl_easy_init());
  }

  void GiveBack(EasyHandle handle) {
    std::lock_guard lock(mutex);
    if (idle.size() < kMaxIdleHandles) idle.push_back(std::move(handle));
  }
};

HandlePool::HandlePool() : handles_(std::make_unique<Handles>()) {
  EnsureCurlInitialised();
}

HandlePool::~HandlePool() = default;

Result<Response> Send(const Request& request, const Options& options, HandlePool* pool) {
  // libcurl first looks at the stop after it has sent the request: one asked for after the stop
  // must not reach the peer at all.
  if (options.stop.stop_requested()) return Fail(Error("stopped", ErrorKind::cancelled));
  EnsureCurlInitialised();
  const char* redirect_protocols = "http,https";
  if (options.follow_redirects) {
    Result<std::string> scheme = URLScheme(request.url);
    if (!scheme) return Fail(scheme.error());
    if (EqualFoldAscii(*scheme, "https")) redirect_protocols = "https";
  }

  EasyHandle handle = pool != nullptr ? pool->handles_->Take() : EasyHandle(curl_easy_init());
  if (!handle) return Fail("out of memory");
  CURL* h = handle.get();

  HeaderList headers;
  for (const std::string& line : request.headers) {
    if (!AppendHeader(headers, line.c_str())) return Fail("could not build HTTP headers");
  }
  if (request.post_body && !AppendHeader(headers, "Expect:")) {
    return Fail("could not build HTTP headers");
  }

  Transfer transfer;
  transfer.max_body_bytes = options.max_body_bytes;
  transfer.following = options.follow_redirects;
  transfer.stop = &options.stop;
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.limit.count()));
  // A proxy named in the environment must see none of these requests: the router is on the
  // LAN, and the coordination server is reached as configured.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  // URLs may come from devices on the LAN: never let one point us at a local file or another
  // protocol.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  if (options.follow_redirects) {
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  }
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // The standard OpenSSL variables choose the trusted roots when set (tests point them at their
  // own CA); libcurl's built-in bundle path would otherwise take precedence.
  if (const char* ca_file = EnvOrNull("SSL_CERT_FILE")) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file);
  if (const char* ca_dir = EnvOrNull("SSL_CERT_DIR")) curl_easy_setopt(h, CURLOPT_CAPATH, ca_dir);
  if (!options.accept_encoding.empty()) {
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, options.accept_encoding.c_str());
  }
  if (!options.user_agent.empty()) {
    curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  }
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (request.post_body) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.post_body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.post_body->size()));
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, transfer.error_text);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, AbortOnStop);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

  const CURLcode code = curl_easy_perform(h);
  Response response;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  // A pooled handle must keep no pointer into this call's stack.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  if (pool != nullptr) pool->handles_->GiveBack(std::move(handle));

  if (transfer.too_large) {
    response.body =
        Fail("response body exceeds {} bytes", options.max_body_bytes);
    return response;
  }
  if (code != CURLE_OK) {
    if (!transfer.answer_started) return Fail(CurlError(code, transfer));
    response.body = Fail(CurlError(code, transfer));
    return response;
  }
  response.body = std::move(transfer.body);
  return response;
}

}  // namespace velmora::http
