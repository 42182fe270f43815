/*
 * Sends one request through the proxy's Unix socket with libcurl and reports it as a kubectl
 * process would have ended. proxyRequest builds the easy handle; takeBody passes the body to the
 * sink only once the status is 2xx and stops at the cap; stopWhenInterrupted ends the transfer on
 * interruption. The curl code and HTTP status then become a ProcessOutcome, and the second
 * overload gathers the body into outcome.output.
 */
#include "exec/proxy_http.h"

#include <csignal>

#include <curl/curl.h>

#include "util/interrupt.h"

namespace pelorin {
namespace {

/// libcurl's process-wide set-up, done once before the first handle.
bool curlReady() {
  // A function-local static runs curl_global_init once, even when the first calls race; a failed
  // init is kept, so every later call gets no handle.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

/// The state of one transfer: the body goes to the sink only once the status
/// says 2xx; past the cap the transfer stops.
struct Transfer {
  CURL* handle;
  const OutputSink& sink;
  size_t maxOutput;
  size_t taken = 0;
  bool cut = false;
  bool success = false;
  bool statusKnown = false;
};

size_t takeBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // The status is read on the first body piece and the verdict kept for all later pieces of the
  // same transfer.
  if (!t->statusKnown) {
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    t->success = status >= 200 && status < 300;
    t->statusKnown = true;
  }
  if (!t->success) return n;  // an error answer: read and dropped
  // With maxOutput 100, taken 90 and a 30-byte piece, 10 bytes go out, then the mark; returning 0
  // makes libcurl end with a write error.
  if (t->taken + n > t->maxOutput) {
    t->sink(std::string_view(data, t->maxOutput - t->taken));
    t->sink(kOutputCutMark);
    t->cut = true;
    return 0;  // a short count ends the transfer
  }
  t->taken += n;
  t->sink(std::string_view(data, n));
  return n;
}

/// Ends the transfer once the run is interrupted.
int stopWhenInterrupted(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return runInterrupted() ? 1 : 0;
}

}  // namespace

ProxyAnswer proxyRequest(const std::string& socketPath, const ProxyRequest& req, int64_t timeoutSec,
                         const OutputSink& sink, size_t maxOutput) {
  ProxyAnswer out;
  // Not marked unreachable, so an interrupted run does not switch callers to the per-process path.
  if (runInterrupted()) {
    out.outcome.startError = "interrupted";
    return out;
  }
  CURL* h = curlReady() ? curl_easy_init() : nullptr;
  if (!h) {
    out.outcome.startError = "curl: no handle";
    out.unreachable = true;
    return out;
  }
  // The host only fills the URL; the connection goes to the socket set on the next line.
  const std::string url = "http://localhost" + req.target;
  curl_easy_setopt(h, CURLOPT_UNIX_SOCKET_PATH, socketPath.c_str());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
  if (timeoutSec > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(timeoutSec));
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  if (req.method == "POST") {
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(req.body.size()));
  } else if (req.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  Transfer t{h, sink, maxOutput};
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, takeBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // The progress callback is called only with NOPROGRESS off.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, stopWhenInterrupted);
  const CURLcode rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);

  out.outcome.cut = t.cut;
  // Only a failed connect or resolve means the proxy is gone; any later failure counts as a
  // started call.
  if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST) {
    out.unreachable = true;
    out.outcome.startError = std::string("proxy: ") + curl_easy_strerror(rc);
    return out;
  }
  out.outcome.started = true;
  out.outcome.timedOut = rc == CURLE_OPERATION_TIMEDOUT;
  if (t.cut || out.outcome.timedOut) {
    // As a killed process: no exit status.
    out.outcome.signal = SIGKILL;
    return out;
  }
  // A non-2xx answer has exit status 1 and empty output, since takeBody dropped its body.
  const bool ok = rc == CURLE_OK && out.status >= 200 && out.status < 300;
  out.outcome.exitStatus = ok ? 0 : 1;
  return out;
}

ProxyAnswer proxyRequest(const std::string& socketPath, const ProxyRequest& req, int64_t timeoutSec,
                         size_t maxOutput) {
  std::string body;
  ProxyAnswer out = proxyRequest(
      socketPath, req, timeoutSec, [&body](std::string_view piece) { body.append(piece); },
      maxOutput);
  out.outcome.output = std::move(body);
  return out;
}

}  // namespace pelorin
