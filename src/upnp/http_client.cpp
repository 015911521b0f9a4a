#include "upnp/http_client.h"

#include <curl/curl.h>

#include <memory>

namespace velmora::upnp {
namespace {

// libcurl wants its process-wide setup done once before any handle exists.
void EnsureCurlInitialised() {
  static const bool kInitialised = [] {
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  }();
  (void)kInitialised;
}

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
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

struct BodySink {
  std::string data;
  bool too_large = false;
};

std::size_t AppendBody(char* ptr, std::size_t size, std::size_t nmemb, void* userdata) {
  auto* sink = static_cast<BodySink*>(userdata);
  const std::size_t n = size * nmemb;
  if (sink->data.size() + n > HTTPClient::kMaxBodyBytes) {
    sink->too_large = true;
    return 0;  // makes libcurl end the transfer with a write error
  }
  sink->data.append(ptr, n);
  return n;
}

// Called by libcurl at least once a second while a request runs; a non-zero answer abandons it.
int AbortOnStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

Error CurlError(CURLcode code, const char* detail) {
  const ErrorKind kind = code == CURLE_OPERATION_TIMEDOUT    ? ErrorKind::timeout
                         : code == CURLE_ABORTED_BY_CALLBACK ? ErrorKind::cancelled
                                                             : ErrorKind::other;
  std::string text = detail[0] != '\0' ? detail : curl_easy_strerror(code);
  return Error(std::move(text), kind);
}

}  // namespace

Result<HTTPResponse> HTTPClient::Get(const std::string& url) const {
  return Perform(url, nullptr, nullptr);
}

Result<HTTPResponse> HTTPClient::Post(const std::string& url,
                                      const std::vector<std::string>& headers,
                                      const std::string& body) const {
  return Perform(url, &headers, &body);
}

Result<HTTPResponse> HTTPClient::Perform(const std::string& url,
                                         const std::vector<std::string>* headers,
                                         const std::string* post_body) const {
  EnsureCurlInitialised();
  std::unique_ptr<CURL, CurlEasyDeleter> curl(curl_easy_init());
  if (!curl) return Fail("could not create HTTP request");
  CURL* h = curl.get();

  char errbuf[CURL_ERROR_SIZE] = {};
  BodySink sink;
  HeaderList header_list;
  if (headers != nullptr) {
    for (const std::string& line : *headers) {
      if (!AppendHeader(header_list, line.c_str())) return Fail("could not build HTTP headers");
    }
    // Bodies are small; never wait for a 100-continue that a router may not send.
    if (!AppendHeader(header_list, "Expect:")) return Fail("could not build HTTP headers");
  }

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit_.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // The router is on the LAN; a proxy named in the environment must not see these requests.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  // URLs come from devices on the LAN: never let one point us at a local file or another
  // protocol, and never follow a redirect elsewhere.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &AppendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &AbortOnStop);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, static_cast<const void*>(&stop_));
  if (header_list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  if (post_body != nullptr) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, post_body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
  }

  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (code == CURLE_OK) return HTTPResponse{status, std::move(sink.data)};
  if (status == 0) return std::unexpected(CurlError(code, errbuf));

  // The status line arrived, so this is a failure while reading the body.
  Error body_error = sink.too_large
                         ? Error(fmt::format("response body exceeds {} bytes", kMaxBodyBytes))
                         : CurlError(code, errbuf);
  return HTTPResponse{status, std::unexpected(std::move(body_error))};
}

}  // namespace velmora::upnp
