#include "evidence/http_client.h"

#include <curl/curl.h>

namespace pelorin {
namespace {

constexpr long kMaxRedirects = 10;

/// The library-wide set-up, done once for the process. Each request then
/// uses an easy handle of its own, so requests on different threads share
/// no mutable state.
class HttpClient {
 public:
  HttpClient() { ready_ = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpResponse get(const std::string& url, long timeoutMs) const;

 private:
  bool ready_ = false;
};

/// Keeps the body up to kMaxHttpBody; past it, ends the request (a short
/// count makes the transfer fail).
size_t appendBody(char* data, size_t size, size_t count, void* user) {
  auto* out = static_cast<HttpResponse*>(user);
  if (out->body.size() + size * count > kMaxHttpBody) {
    out->tooLarge = true;
    return 0;
  }
  out->body.append(data, size * count);
  return size * count;
}

HttpResponse HttpClient::get(const std::string& url, long timeoutMs) const {
  HttpResponse out;
  if (!ready_) return out;
  CURL* h = curl_easy_init();
  if (!h) return out;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  // Time-outs by signal are not safe with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs > 0 ? timeoutMs : 1L);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxHttpBody));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
  CURLcode rc = curl_easy_perform(h);
  // A body announced larger than the cap is refused before any of it is read.
  if (rc == CURLE_FILESIZE_EXCEEDED) out.tooLarge = true;
  if (rc == CURLE_OK && !out.tooLarge) {
    out.ok = true;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  }
  curl_easy_cleanup(h);
  return out;
}

const HttpClient& httpClient() {
  static const HttpClient client;
  return client;
}

}  // namespace

HttpResponse httpGet(const std::string& url, long timeoutMs) {
  return httpClient().get(url, timeoutMs);
}

}  // namespace pelorin
